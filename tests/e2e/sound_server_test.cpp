// The Chromium engine's sound server and its capture without Chromium: a real
// PulseAudio of the engine's own, played into by the test itself as Chromium would.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "folders.h"
#include "pulse_capture.h"
#include "pulse_server.h"

namespace tv::chromium {
namespace {

using e2e::readFile;

// Looks at the path itself with lstat, so a dangling symlink still counts as something left
// behind. Any lstat failure reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether process `pid` has ended (it may not have been reaped).
bool hasEnded(pid_t pid) {
  // The line has the form "123 (name) S ...", and the name may itself hold spaces or brackets, so
  // the last ')' is the one that ends it.
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  // No ')' means no stat line was read, so the process is gone. With "123 (pulseaudio) Z 1" the
  // three characters from the bracket are ") Z", a zombie: ended, but still waiting for its parent
  // to reap it.
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Polls every 20 ms on the steady clock, so a wall clock change cannot stretch or cut the limit.
// The last call after the deadline catches a condition that came true during the final sleep.
template <typename Pred>
bool waitFor(std::chrono::milliseconds limit, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A private folder for one test, as the X server's would be.
struct TestFolder {
  // The tests declare this before their server and capture, so it is destroyed after them and the
  // tree is removed once they are done with it.
  TestFolder() : path(makePrivateFolder("tv-sound-test-")) {}
  ~TestFolder() { removeTree(path); }
  std::string path;
};

TEST(PulseServers, ChromiumTriesTheEnginesServerFirstThenTheOnesItWouldHaveUsed) {
  struct Case {
    const char* folder;
    const char* userServer;
    const char* runtimeDir;
    const char* expected;
  };
  // A user's own server list replaces both default sockets, and a relative runtime folder is left
  // out. Entries are separated by spaces, so a folder with a space in its name cannot be listed
  // and gives an empty result, as does an empty folder.
  const Case cases[] = {
      {"/tmp/x/pulse", "", "/run/user/1000",
       "unix:/tmp/x/pulse/native unix:/run/user/1000/pulse/native unix:/var/run/pulse/native"},
      {"/tmp/x/pulse", "", "", "unix:/tmp/x/pulse/native unix:/var/run/pulse/native"},
      {"/tmp/x/pulse", "", "relative/dir", "unix:/tmp/x/pulse/native unix:/var/run/pulse/native"},
      {"/tmp/x/pulse", "tcp:sound.example:4713 unix:/s", "/run/user/1000",
       "unix:/tmp/x/pulse/native tcp:sound.example:4713 unix:/s"},
      {"/tmp/with space/pulse", "", "/run/user/1000", ""},
      {"", "", "/run/user/1000", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chromiumPulseServers(c.folder, c.userServer, c.runtimeDir), c.expected)
        << c.folder << " / " << c.userServer << " / " << c.runtimeDir;
  }
}

TEST(PulseServer, AMissingServerIsOneClearSentenceAndLeavesNothing) {
  TestFolder parent;
  PulseServer server;
  std::string error;
  EXPECT_FALSE(server.start("/nonexistent/pulseaudio", parent.path + "/pulse", &error));
  EXPECT_EQ(error,
            "no sound server: /nonexistent/pulseaudio is missing (Debian package pulseaudio)");
  EXPECT_FALSE(exists(parent.path + "/pulse"));
}

TEST(PulseServer, ListensOnlyInItsFolderAndLeavesNothingWhenStopped) {
  TestFolder parent;
  const std::string folder = parent.path + "/pulse";
  // Kept outside the block, because the process is checked again after the server object is gone.
  pid_t pid = 0;
  {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(DEFAULT_PULSEAUDIO_BINARY, folder, &error)) << error;
    pid = server.pid();
    EXPECT_EQ(server.socketPath(), folder + "/native");
    struct stat st {};
    ASSERT_EQ(::lstat(server.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No network door: none of the server's sockets is a TCP one.
    const std::string proc = "/proc/" + std::to_string(pid);
    // These tables cover the whole network namespace, not this process alone, so a listed socket
    // counts only if its inode is also among the server's open descriptors.
    const std::string tcp = readFile(proc + "/net/tcp") + readFile(proc + "/net/tcp6");
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      // Skips files and pipes, and also a descriptor closed since it was listed, whose link then
      // reads as empty.
      if (target.rfind("socket:[", 0) != 0) continue;
      // "socket:[12345]" has 14 characters: 8 before the number and one after leave 14 - 9 = 5
      // digits. The spaces around them keep inode 123 from matching inside 12345.
      const std::string inode = " " + target.substr(8, target.size() - 9) + " ";
      EXPECT_EQ(tcp.find(inode), std::string::npos) << "a TCP socket: " << target;
    }
    server.stop();
  }
  EXPECT_TRUE(hasEnded(pid));
  EXPECT_FALSE(exists(folder));
}

// The process that started the server is killed outright: the server goes with it,
// and the sweeper removes the folder it can no longer remove itself.
TEST(PulseServer, AKilledOwnerTakesTheServerAndItsFolderAlong) {
  TestFolder parent;
  const std::string folder = parent.path + "/pulse";
  // Carries the server's process id from the child to the test, which has no other way to learn
  // it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    PulseServer server;
    std::string error;
    // 0 stands for a failed start, so the parent gets an answer in either case.
    pid_t pid = server.start(DEFAULT_PULSEAUDIO_BINARY, folder, &error) ? server.pid() : 0;
    (void)!::write(fds[1], &pid, sizeof pid);
    // The child must neither return into the test runner nor run the server's destructor. It waits
    // here for SIGKILL, which lets no cleanup code run.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pid_t server = 0;
  // Blocks until the child has tried to start the server. The write end is closed on this side
  // first, so a child that dies early gives end of file here instead of a hang.
  ASSERT_EQ(::read(fds[0], &server, sizeof server), ssize_t(sizeof server));
  ::close(fds[0]);
  ASSERT_NE(server, 0) << "the server did not start in the child";
  // Shows that the folder was in use before the kill, so its absence later means it was removed.
  ASSERT_TRUE(exists(folder + "/native"));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The server is not a child of this process and waitpid cannot wait for it, so its state is
  // polled through /proc.
  EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return hasEnded(server); }))
      << "the sound server outlived the process that started it";
  EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return !exists(folder); }))
      << folder << " is left";
}

// What one capture saw.
struct Seen {
  // Guards the fields below, which the callbacks write while the test waits. The callbacks hold a
  // pointer to this object, so it must outlive the capture; the tests declare it first.
  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0, started = 0, stopped = 0;
  std::vector<std::string> failures;
  std::vector<int> packetFrames;
  std::vector<int64_t> pts;
  float loudest = 0;
  // Set before the capture starts; makes begin turn the stream down.
  bool refuse = false;

  PulseCapture::Callbacks callbacks() {
    PulseCapture::Callbacks c;
    c.begin = [this](AudioFormat& format) {
      std::lock_guard lock(mutex);
      ++begun;
      // Asks for 480 frames at 48000 Hz, which is 10 ms a packet.
      format = AudioFormat{48000, 2, 480};
      return !refuse;
    };
    c.started = [this](const AudioFormat&) { note([this] { ++started; }); };
    c.packet = [this](const float* const* planes, int frames, int64_t ptsMs) {
      note([&] {
        packetFrames.push_back(frames);
        pts.push_back(ptsMs);
        // The first channel is enough, as playTone writes the same sample to both.
        for (int i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(planes[0][i]));
      });
    };
    c.stopped = [this] { note([this] { ++stopped; }); };
    c.failed = [this](const std::string& m) { note([&] { failures.push_back(m); }); };
    return c;
  }
  // Runs the change under the lock and notifies after releasing it, so a woken waiter does not run
  // straight into a held mutex.
  template <typename F>
  void note(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  template <typename Pred>
  bool waitUntil(Pred pred) {
    // The predicate runs with the mutex held: it may read the fields directly but must not lock
    // again. After 20 s the result is whatever the predicate says then.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), pred);
  }
};

// Plays `seconds` of a 1 kHz tone at half scale into the server, as Chromium would.
bool playTone(const PulseServer& pulse, double seconds) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  const std::string server = "unix:" + pulse.socketPath();
  // The server's cookie, so that libpulse makes none in the user's home.
  ::setenv("PULSE_COOKIE", pulse.cookieFile().c_str(), 1);
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                               nullptr, nullptr, &error);
  if (s == nullptr) return false;
  // Two interleaved floats per frame: 1.0 s gives 48000 frames and 96000 floats.
  std::vector<float> samples(size_t(48000 * seconds) * 2);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    // One period is 48 frames; the peak of 0.5 falls on frame 12, where the sine's argument is a
    // quarter turn.
    samples[i * 2] = samples[i * 2 + 1] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  }
  // The length is in bytes, not samples. Draining waits until the server has played everything, so
  // that freeing the stream does not cut off its end.
  const bool ok = pa_simple_write(s, samples.data(), samples.size() * sizeof(float), &error) == 0 &&
                  pa_simple_drain(s, &error) == 0;
  pa_simple_free(s);
  return ok;
}

TEST(PulseCapture, AStreamPlayedIntoTheSinkComesInPacketsWithTheirTimes) {
  TestFolder parent;
  PulseServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_PULSEAUDIO_BINARY, parent.path + "/pulse", &error)) << error;
  Seen seen;
  PulseCapture capture;
  ASSERT_TRUE(capture.start(server.socketPath(), server.cookieFile(), PULSE_SINK_NAME,
                            seen.callbacks(), &error))
      << error;
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(playTone(server, 1.0));
  // Waits for the stream's own end before capture.stop(), so the stop counted is the one that the
  // player caused.
  ASSERT_TRUE(seen.waitUntil([&] { return seen.stopped == 1; })) << "the stream did not stop";
  capture.stop();
  const auto after = std::chrono::system_clock::now();

  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.begun, 1);
  EXPECT_EQ(seen.started, 1);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(seen.failures.empty()) << seen.failures.front();
  // Fatal, because front() and back() of the time stamps below need at least one packet.
  ASSERT_FALSE(seen.packetFrames.empty());
  // With full packets only, their number times 480 is the frames captured. The bound below is
  // 43200 frames, or 90 packets.
  for (int frames : seen.packetFrames) EXPECT_EQ(frames, 480);
  // A second of tone, and what the sink played around it.
  EXPECT_GE(seen.packetFrames.size() * 480, 48000u * 9 / 10);
  EXPECT_NEAR(seen.loudest, 0.5f, 0.05f);
  // Stamped on the wall clock while it played, one packet's length apart.
  const auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // The first stamp may lie up to a second before the tone was started; the last may not lie after
  // the capture's end.
  EXPECT_GE(seen.pts.front(), ms(before) - 1000);
  EXPECT_LE(seen.pts.back(), ms(after));
  for (size_t i = 1; i < seen.pts.size(); ++i) {
    // Accepts steps from -20 to 40 ms around the nominal 10, which leaves room for scheduling
    // jitter.
    EXPECT_NEAR(double(seen.pts[i] - seen.pts[i - 1]), 10.0, 30.0) << "packet " << i;
  }
}

TEST(PulseCapture, AStreamTheClientRefusesIsNotRead) {
  TestFolder parent;
  PulseServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_PULSEAUDIO_BINARY, parent.path + "/pulse", &error)) << error;
  Seen seen;
  seen.refuse = true;
  PulseCapture capture;
  ASSERT_TRUE(capture.start(server.socketPath(), server.cookieFile(), PULSE_SINK_NAME,
                            seen.callbacks(), &error))
      << error;
  // Playing succeeds although nobody reads the stream: a refusal does not hold up the player.
  ASSERT_TRUE(playTone(server, 0.3));
  EXPECT_TRUE(seen.waitUntil([&] { return seen.begun == 1; }));
  capture.stop();
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.begun, 1);
  EXPECT_EQ(seen.started, 0);
  EXPECT_TRUE(seen.packetFrames.empty());
  // A stream that was never started is not reported as stopped either.
  EXPECT_EQ(seen.stopped, 0);
}

TEST(PulseCapture, TheServersEndIsAFailure) {
  TestFolder parent;
  PulseServer server;
  std::string error;
  ASSERT_TRUE(server.start(DEFAULT_PULSEAUDIO_BINARY, parent.path + "/pulse", &error)) << error;
  Seen seen;
  PulseCapture capture;
  ASSERT_TRUE(capture.start(server.socketPath(), server.cookieFile(), PULSE_SINK_NAME,
                            seen.callbacks(), &error))
      << error;
  ::kill(server.pid(), SIGKILL);
  EXPECT_TRUE(seen.waitUntil([&] { return !seen.failures.empty(); }));
  capture.stop();
  std::lock_guard lock(seen.mutex);
  // Counted after stop(), so a second report made while stopping would show up here too.
  ASSERT_EQ(seen.failures.size(), 1u);
  EXPECT_EQ(seen.failures[0], "the sound server ended");
}

}  // namespace
}  // namespace tv::chromium
