/*
 * Measures the gap between sound and picture by playing a synthetic video whose flashes and beeps
 * share their instants. The video from makeFlashVideo has to exist before measureSoundToPicture
 * runs. That function brings up a private PulseAudio server, then a recorder with a listener
 * thread that collects beep times, then the host, whose frames the calling thread polls for
 * flashes. Both threads use an OnsetDetector to turn raw activity into start times. The listener
 * has to end before the two lists are paired.
 */
#include "sound_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "proc_stats.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace bench {

namespace {

// The same rate stands as text in the sink, parec and ffmpeg arguments, so a change here alone
// would skew the sample times.
constexpr int SAMPLE_RATE = 48000;
// A flash or a beep starts after at least this long without one.
constexpr double QUIET_BEFORE_MS = 300;
// A beep and a flash further apart than this are not the same instant.
constexpr double PAIR_WINDOW_MS = 400;
constexpr char SINK[] = "tvbench";

// A program whose standard output we read; its standard error is discarded.
struct Reader {
  pid_t pid = -1;
  int fd = -1;

  // True means that the fork succeeded, not that the program could run: after a failed execv the
  // child exits with 127 and the reader merely sees end of file.
  bool start(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Built before the fork, so that the child only has to redirect its output and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return false;
    }
    // The parent's copy of the write end is closed by now, so a read returns 0 once the program is
    // gone instead of blocking.
    fd = fds[0];
    return true;
  }

  // Waits without a time limit for the program to end, which also reaps it. The fields are reset,
  // so a second call does nothing.
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (fd >= 0) ::close(fd);
    pid = -1;
    fd = -1;
  }
};

// Times at which something starts after a quiet stretch.
class OnsetDetector {
 public:
  explicit OnsetDetector(double quietMs) : quietMs_(quietMs) {}
  // `active` at `timeMs`; returns true when this begins an onset.
  bool feed(bool active, double timeMs) {
    if (!active) return false;
    // With 300 ms of quiet, activity from 500 to 566 and again at 1500 gives onsets at 500 and
    // 1500, as 1500 - 566 = 934.
    const bool onset = timeMs - lastActiveMs_ >= quietMs_;
    // Moves on with every active time, not just at an onset, so a long flash or beep stays a
    // single onset.
    lastActiveMs_ = timeMs;
    return onset;
  }

 private:
  double quietMs_;
  // Far enough in the past for the first activity to count as an onset.
  double lastActiveMs_ = -1e18;
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 10, 20,
// 30, 40 give 30.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Needs ascending times, as only the two ends count: 500, 1500, 2500 give 2000 / 2 = 1000. If the
// middle one was missed the result is 2000.
double meanInterval(const std::vector<double>& times) {
  if (times.size() < 2) return -1;
  return (times.back() - times.front()) / static_cast<double>(times.size() - 1);
}

// Whether the copied frame shows a flash: its middle is near white.
bool isFlash(const std::vector<uint8_t>& frame) {
  int bright = 0;
  for (int i = 0; i < 5; ++i) {
    // The points lie 60 pixels apart around the middle. For i below 2 the size_t product wraps
    // round and the addition wraps it back, so i = 0 gives the middle minus 120.
    const size_t x = TV_OWNER_FRAME_WIDTH / 2 + size_t(i - 2) * 60;
    const size_t y = TV_OWNER_FRAME_HEIGHT / 2;
    const uint8_t* p = frame.data() + (y * TV_OWNER_FRAME_WIDTH + x) * 4;
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++bright;
  }
  return bright >= 3;
}

}  // namespace

// Feeds ffmpeg a picture and a tone switched by one shared time expression, which is what keeps
// flash and beep together. An existing file of that name is overwritten.
bool makeFlashVideo(const std::string& videosDir, int seconds, std::string* problem) {
  const std::string ffmpeg = findProgram("ffmpeg");
  if (ffmpeg.empty()) {
    *problem = "ffmpeg is missing";
    return false;
  }
  const std::string out = videosDir + "/" + FLASH_VIDEO_ID + ".webm";
  // At 30 frames a second, frames 15 (0.5 s) and 16 (0.533 s) fall inside and frame 17 (0.5667 s)
  // is just past the end.
  const std::string span = "between(mod(t,1),0.5,0.566)";
  const std::vector<std::string> args = {
      "-nostdin",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=black:s=640x360:r=30:d=" + std::to_string(seconds) +
          ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + span + "'",
      "-f",
      "lavfi",
      "-i",
      "aevalsrc='if(" + span + ",0.8*sin(2*PI*1000*t),0)':s=48000:d=" + std::to_string(seconds),
      "-c:v",
      "libvpx-vp9",
      "-deadline",
      "realtime",
      "-cpu-used",
      "8",
      "-b:v",
      "300k",
      "-g",
      "30",
      "-c:a",
      "libopus",
      "-b:a",
      "64k",
      "-shortest",
      out};
  std::vector<std::u16string> wide;
  for (const std::string& a : args) wide.push_back(plat::utf8ToUtf16(a));
  auto child = plat::ChildProcess::start(plat::utf8ToUtf16(ffmpeg), wide);
  int code = -1;
  if (!child.valid() || !child.wait(120000, &code) || code != 0) {
    *problem = "ffmpeg could not make the flash-and-beep video";
    return false;
  }
  return true;
}

// Once the server is up, counts and intervals are filled in even if the host fails, and the note
// gives the reason. The offset keys appear only when there is at least one pair. The note should
// come in empty, since text already in it suppresses the message about missing pairs.
std::map<std::string, double> measureSoundToPicture(const SoundSyncSetup& setup,
                                                    std::string* note) {
  std::map<std::string, double> f;
  const std::string pulseaudio = findProgram("pulseaudio");
  const std::string parec = findProgram("parec");
  if (pulseaudio.empty() || parec.empty()) {
    *note = "PulseAudio is not installed (pulseaudio, parec from pulseaudio-utils): not measured";
    return f;
  }

  // A sound server of our own with one null sink, reachable at a socket in our folder.
  const std::string runtime = setup.workDir + "/pulse-runtime";
  ::mkdir(runtime.c_str(), 0700);
  const std::string socket = runtime + "/native";
  const std::vector<std::string> serverArgs = {
      "-n",
      "--daemonize=no",
      "--use-pid-file=no",
      "--exit-idle-time=-1",
      "--log-level=error",
      "-L",
      std::string("module-null-sink sink_name=") + SINK + " rate=48000",
      "-L",
      "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  std::vector<std::u16string> wide;
  for (const std::string& a : serverArgs) wide.push_back(plat::utf8ToUtf16(a));
  auto server = plat::ChildProcess::start(
      plat::utf8ToUtf16(pulseaudio), wide, {},
      {"HOME=" + setup.workDir, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + runtime});
  struct stat st {};
  // The socket's appearance is taken as the sign that the server is ready; the wait is about 100 x
  // 50 ms = 5 s at most.
  for (int i = 0; i < 100 && ::stat(socket.c_str(), &st) != 0; ++i) plat::sleepMs(50);
  if (!server.valid() || ::stat(socket.c_str(), &st) != 0) {
    *note = "the PulseAudio server did not start: not measured";
    server.kill();
    server.wait(5000, nullptr);
    return f;
  }

  // What the sink plays, as it plays it: each chunk is timed when it arrives, and a
  // sample's time is that minus what follows it in the chunk.
  Reader recorder;
  recorder.start(parec, {"--server=unix:" + socket, "-d", std::string(SINK) + ".monitor", "--raw",
                         "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=5"});
  std::mutex beepsMutex;
  std::vector<double> beeps;
  std::atomic<bool> recording{true};
  // Listens from before the host starts until the recorder stops, which is longer than flashes are
  // watched, so there can be more beeps than flashes.
  std::thread listener([&] {
    OnsetDetector detector(QUIET_BEFORE_MS);
    int16_t samples[2048];
    while (recording) {
      const ssize_t n = ::read(recorder.fd, samples, sizeof samples);
      // 0 is the end of the recorder's output; -1 is a failed read, which also ends the thread
      // when the recorder never started and fd is still -1.
      if (n <= 0) break;
      const double arrived = monotonicMs();
      const size_t count = size_t(n) / sizeof(int16_t);
      for (size_t i = 0; i < count; ++i) {
        // The last sample gets the arrival time itself; in a chunk of 480 samples the first is
        // placed 479 / 48 = 9.98 ms earlier.
        const double at = arrived - double(count - 1 - i) * 1000.0 / SAMPLE_RATE;
        // A sine keeps passing through zero, so samples inside a beep also fall below the
        // threshold; the detector's quiet time bridges those gaps.
        if (detector.feed(std::abs(int(samples[i])) > 6000, at)) {
          std::lock_guard lock(beepsMutex);
          beeps.push_back(at);
        }
      }
    }
  });

  std::vector<std::string> env = setup.env;
  env.push_back("PULSE_SERVER=unix:" + socket);
  // The pointers borrow from env, so env must not change between here and the creation of the
  // host.
  std::vector<const char*> envPtrs;
  for (const auto& e : env) envPtrs.push_back(e.c_str());
  envPtrs.push_back(nullptr);
  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  cfg.host_path = setup.hostPath.c_str();
  cfg.video_id = FLASH_VIDEO_ID;
  cfg.volume = 100;
  cfg.host_env = envPtrs.data();
  char err[512];
  tv_owner_t* tv = tv_owner_create(&cfg, err, sizeof err);
  std::vector<double> flashes;
  if (tv == nullptr) {
    *note = std::string("the host did not start: ") + err;
  } else {
    const double started = monotonicMs();
    while (tv_owner_player_state(tv) != TV_PLAYER_PLAYING && monotonicMs() - started < 30000) {
      plat::sleepMs(5);
    }
    if (tv_owner_player_state(tv) != TV_PLAYER_PLAYING) {
      *note = "the flash-and-beep video did not play within 30 s";
    } else {
      std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
      OnsetDetector detector(QUIET_BEFORE_MS);
      // Starting from the current count keeps a frame that is already there from being timed as
      // new.
      uint32_t seen = tv_owner_frame_count(tv);
      const double t0 = monotonicMs();
      while (monotonicMs() - t0 < setup.seconds * 1000.0) {
        if (tv_owner_frame_count(tv) == seen) {
          plat::sleepMs(1);
          continue;
        }
        // Taken before the copy, so that the copying time is not added to the flash.
        const double at = monotonicMs();
        if (tv_owner_copy_frame(tv, frame.data(), frame.size(), &seen) != TV_OWNER_OK) continue;
        if (detector.feed(isFlash(frame), at)) flashes.push_back(at);
      }
    }
    tv_owner_request_close(tv);
    int code = -1;
    tv_owner_wait_exit(tv, 20000, &code);
    tv_owner_destroy(tv);
  }

  recording = false;
  // The listener may be blocked in read, where it cannot see the flag. Ending parec closes the
  // pipe's write end, which lets the read return and the join below finish.
  recorder.stop();
  listener.join();
  server.kill();
  server.wait(5000, nullptr);

  std::vector<double> offsets;
  {
    std::lock_guard lock(beepsMutex);
    for (double flash : flashes) {
      // Starts just outside the window, so a flash with no beep near enough stays unpaired.
      double best = PAIR_WINDOW_MS + 1;
      for (double beep : beeps) {
        // Keeps the sign: a flash at 1500 with beeps at 520 and 1540 gives 40, the sound being
        // late.
        if (std::abs(beep - flash) < std::abs(best)) best = beep - flash;
      }
      if (std::abs(best) <= PAIR_WINDOW_MS) offsets.push_back(best);
    }
    f["beeps"] = double(beeps.size());
    f["beep_interval_ms"] = meanInterval(beeps);
  }
  f["flashes"] = double(flashes.size());
  f["pairs"] = double(offsets.size());
  f["flash_interval_ms"] = meanInterval(flashes);
  if (!offsets.empty()) {
    f["offset_p50_ms"] = median(offsets);
    f["offset_min_ms"] = *std::min_element(offsets.begin(), offsets.end());
    f["offset_max_ms"] = *std::max_element(offsets.begin(), offsets.end());
  } else if (note->empty()) {
    *note = "no flash was paired with a beep";
  }
  return f;
}

}  // namespace bench
