// The DevTools protocol over Chromium's pipe: JSON messages ended by a NUL byte in
// both directions. One I/O thread owns the pipe; it reads and parses every message,
// writes the queued ones without ever blocking, runs timers, and runs tasks that
// other threads post to it. Every handler runs on that thread.
#pragma once

#include <simdjson.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tv::chromium {

class DevToolsClient {
 public:
  // A whole incoming message that is not a response: an event.
  using EventHandler = std::function<void(simdjson::dom::element message)>;
  // The answer to a call: `ok` with its "result", or not ok with its "error".
  using ResponseHandler = std::function<void(bool ok, simdjson::dom::element body)>;

  DevToolsClient();
  ~DevToolsClient();
  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // Starts the I/O thread on `fd` (a connected, bidirectional descriptor; the client
  // does not close it). `onClosed` runs once, on the I/O thread, when the peer has
  // gone (end of stream, an error, or a message too large to be real).
  bool start(int fd, EventHandler onEvent, std::function<void()> onClosed);

  // Ends the I/O thread after the tasks already posted; pending responses are dropped.
  void stop();

  // Runs `task` on the I/O thread. Any thread.
  void post(std::function<void()> task);

  // I/O thread only. Sends a command; `params` is a JSON object text (empty: none)
  // and `sessionId` the target session (empty: the browser). Returns the command id.
  int call(std::string_view method, std::string_view params = {}, std::string_view sessionId = {},
           ResponseHandler onResponse = nullptr);

  // I/O thread only. Runs `fn` on the I/O thread after `delayMs`.
  void after(int64_t delayMs, std::function<void()> fn);

  // True once the peer has gone.
  bool closed() const { return closed_.load(); }

  // Milliseconds on the monotonic clock, the time base of after().
  static int64_t nowMs();

  // Copies every message (cut to its first few hundred bytes) to `path`, for
  // diagnosis. Call before start().
  void traceTo(const std::string& path);

 private:
  void run();
  void readAvailable();
  void handleMessage(const char* data, size_t length);
  void flush();
  void markClosed();
  void trace(char direction, const char* data, size_t length);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  EventHandler onEvent_;
  std::function<void()> onClosed_;

  std::mutex tasksMutex_;
  std::vector<std::function<void()>> tasks_;

  // I/O thread only.
  int nextId_ = 1;
  std::map<int, ResponseHandler> pending_;
  std::multimap<int64_t, std::function<void()>> timers_;
  std::vector<char> in_;
  size_t inLength_ = 0;
  size_t scanned_ = 0;
  std::string out_;
  size_t outSent_ = 0;
  simdjson::dom::parser parser_;
  FILE* trace_ = nullptr;
};

}  // namespace tv::chromium
