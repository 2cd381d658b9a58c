// (c) of the benchmark: what tv-owner view costs while it shows the host's frames.
#include "viewer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "block/shared_frame_block.h"
#include "platform/platform.h"
#include "proc_stats.h"

// Times a real viewer from outside: an Xvfb server starts first and reports its display number,
// then tv-owner starts on that display, and the shared block is opened under the mapping name
// given on its command line. Once the block's frame counter has passed 24, counter and CPU times
// are sampled before and after a timed window, and their differences become per-second figures.
// The children are then ended and reaped, viewer first, and the renderer's name is read from the
// viewer's output. Without a display the returned map is empty; without frames it lacks the
// window's figures.
extern char** environ;

namespace plat = tv::platform;

namespace bench {

namespace {

// args[0] must be a path, since posix_spawn does not search PATH. Returns -1 on failure; otherwise
// the caller has to reap the child.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
            const std::string& output) {
  // The entries of `extraEnv` replace those of the same name: with two, a program
  // would see the first.
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& x : extraEnv) replaced |= nameOf(x) == nameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These arrays point into the strings of `args` and `env`, so neither vector may change until
  // posix_spawn has returned.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 has to be opened before it is copied to 2, so that both streams share one file
  // and one offset.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// True means that the child has also been reaped, so it must not be waited for again. With ms =
// 5000 it checks 501 times with 500 sleeps of 10 ms between.
bool ended(pid_t pid, uint32_t ms) {
  for (uint32_t waited = 0;; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (waited >= ms) return false;
    usleep(10000);
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::map<std::string, double> measureViewer(const std::string& binDir, const std::string& workDir,
                                            const std::string& videoId,
                                            const std::map<std::string, std::string>& env,
                                            const std::string& renderDriver, double seconds,
                                            std::string* rendererName) {
  std::map<std::string, double> f;
  // The X server names its display itself through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return f;
  const pid_t xserver = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                               "0", "1280x800x24", "-nolisten", "tcp"},
                              {}, workDir + "/xvfb.txt");
  // With our copy of the write end closed, read() reports end of file if Xvfb exits early, instead
  // of leaving poll() to run out.
  close(fds[1]);
  std::string number;
  pollfd entry{fds[0], POLLIN, 0};
  // The number may arrive in pieces, so only the newline proves it complete. The 15 s limit
  // applies to each poll.
  while (xserver > 0 && number.find('\n') == std::string::npos && poll(&entry, 1, 15000) > 0) {
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    std::fprintf(stderr, "tv-bench: Xvfb did not start (Debian: xvfb); no viewer figures\n");
    if (xserver > 0) {
      kill(xserver, SIGKILL);
      waitpid(xserver, nullptr, 0);
    }
    return f;
  }
  std::vector<std::string> viewerEnv = {"DISPLAY=:" + number.substr(0, number.find('\n'))};
  for (const auto& [name, value] : env) viewerEnv.push_back(name + "=" + value);
  if (!renderDriver.empty()) viewerEnv.push_back("SDL_RENDER_DRIVER=" + renderDriver);
  const std::string mapping = "tv-bench-view-" + std::to_string(getpid());
  const std::string output =
      workDir + "/viewer-" + (renderDriver.empty() ? "auto" : renderDriver) + ".txt";
  const pid_t viewer = spawn({binDir + "/tv-owner", "view", "--video", videoId, "--mapping",
                              mapping, "--mutex", mapping + "-mutex"},
                             viewerEnv, output);

  plat::SharedSection section;
  tv::SharedFrameBlock* block = nullptr;
  // The viewer needs time to create the mapping: up to 300 tries, 50 ms apart, about 15 s.
  for (int i = 0; i < 300 && block == nullptr && viewer > 0; ++i) {
    section = plat::SharedSection::open(plat::utf8ToUtf16(mapping));
    if (section.valid()) block = static_cast<tv::SharedFrameBlock*>(section.map(tv::BLOCK_BYTES));
    if (block == nullptr) usleep(50000);
  }
  // The counter is written by another process, hence the atomic load.
  auto frames = [&] { return std::atomic_ref<uint32_t>(block->frameCount).load(); };
  bool playing = false;
  for (int i = 0; block != nullptr && i < 600 && !playing; ++i) {
    playing = frames() > 24;
    usleep(50000);
  }
  if (playing) {
    // Past the first frames and the page's first layout.
    usleep(2000000);
    const double viewer0 = cpuSeconds(viewer), x0 = cpuSeconds(xserver);
    const uint32_t count0 = frames();
    const double t0 = monotonicMs();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    // The real length is measured because usleep may overrun: 306 frames in 5.1 s count as 60 per
    // second.
    const double window = (monotonicMs() - t0) / 1000.0;
    // The unsigned subtraction stays right if the counter wraps within the window.
    f["fps"] = (frames() - count0) / window;
    f["cpu_viewer_per_s"] = (cpuSeconds(viewer) - viewer0) / window;
    f["cpu_xserver_per_s"] = (cpuSeconds(xserver) - x0) / window;
    f["rss_viewer_mib"] = residentMiB(viewer);
  } else {
    std::fprintf(stderr, "tv-bench: the viewer showed no frames; see %s\n", output.c_str());
  }
  // `block` and frames() must not be used from here on.
  section = plat::SharedSection();
  if (viewer > 0) {
    // What Ctrl-C does: an orderly close of the host.
    kill(viewer, SIGINT);
    int status = 0;
    bool done = false;
    for (int i = 0; i < 3000 && !done; ++i) {
      done = waitpid(viewer, &status, WNOHANG) == viewer;
      if (!done) usleep(10000);
    }
    if (!done) {
      kill(viewer, SIGKILL);
      waitpid(viewer, &status, 0);
    }
    // A death by signal is reported as a shell would: SIGKILL (9) gives 137.
    f["viewer_exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The X server goes last, so the viewer still has its display while closing.
  kill(xserver, SIGTERM);
  if (!ended(xserver, 5000)) {
    kill(xserver, SIGKILL);
    waitpid(xserver, nullptr, 0);
  }
  const std::string text = readAll(output);
  // The name follows the 9 characters of the label: for "renderer opengl" at 0 the newline is at
  // 15, and 15 - 0 - 9 = 6 characters are taken.
  const size_t at = text.find("renderer ");
  *rendererName =
      at == std::string::npos ? "unknown" : text.substr(at + 9, text.find('\n', at) - at - 9);
  return f;
}

}  // namespace bench
