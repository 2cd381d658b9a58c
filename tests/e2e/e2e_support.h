// What the end-to-end tests share: temporary folders, running programs, finding
// processes by their command line, and a small HTTP server for pages with known
// statuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::e2e {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);
std::vector<std::string> splitLines(const std::string& text);

// Pids of live processes (zombies excluded) whose command line contains `text`,
// this test process left out.
std::vector<int> processesMentioning(const std::string& text);
// Waits up to `timeoutMs` for no process to mention `text`; the ones left, if any.
std::vector<int> waitForNoProcessMentioning(const std::string& text, uint32_t timeoutMs);
// The command line of a process, one entry per argument.
std::vector<std::string> commandLineOf(int pid);
// "pid state command line" of each process, one per line, for failure messages.
std::string describeProcesses(const std::vector<int>& pids);

// The value of `name` in the environment of process `pid`, or empty.
std::string environmentOf(int pid, const std::string& name);

// One X server as it runs: its display, its process (pid and start time) and the
// inodes of the sockets it listens on. Taken while it runs, it lets a test tell what
// this server left from what another server, started later on the same display number
// by a test running at the same time, has made.
struct XServerIdentity {
  int display = -1;
  int pid = 0;
  unsigned long long startTime = 0;  // clock ticks after boot, from /proc/<pid>/stat
  std::vector<unsigned long> socketInodes;
};

// The server that listens on display `number` now; pid 0 when none could be found.
XServerIdentity identifyXServer(int number);

// What an X server of display `number` shows others while it runs: its socket file,
// its lock file and its abstract socket, those of them that exist.
std::vector<std::string> xServerTraces(int number);

// What the server `server` left once it has ended: its process still running, one of
// its sockets still there, or a lock file with its pid. Nothing made by another server
// that has since taken the same display number counts.
std::vector<std::string> xServerLeftovers(const XServerIdentity& server);

// The display number in a DISPLAY value (":3" gives 3), or -1.
int displayNumber(const std::string& display);

// A port on 127.0.0.1 where every connection is refused, for as long as this object
// lives: it is bound, so no other program (another test running at the same time) can
// take it, and it never listens.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Serves fixed pages over HTTP/1.0 on 127.0.0.1 until destroyed. A path that is not
// known gets 404 with a small HTML body.
class HttpServer {
 public:
  struct Page {
    int status = 200;
    std::string body;
    std::string contentType = "text/html";
    int delayMs = 0;  // how long the answer is held back
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void add(const std::string& path, Page page);
  int port() const { return port_; }
  // How often a path was asked for.
  int hits(const std::string& path);

 private:
  void serve();
  void answer(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace tv::e2e
