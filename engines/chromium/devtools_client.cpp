/*
 * Exchanges NUL-ended JSON messages over a non-blocking socket, driven by one thread that sleeps
 * in poll(). call() appends to out_ and flush() sends what the socket accepts, leaving the rest
 * until run() sees POLLOUT. Incoming bytes gather in in_, where readAvailable() cuts out messages
 * for handleMessage(), which matches responses to pending_ by id and passes the others on as
 * events. Other threads hand over work through tasks_, under its mutex, and wake the loop through
 * an eventfd.
 */
#include "devtools_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "text.h"

namespace tv::chromium {

namespace {

constexpr size_t READ_CHUNK = 256 * 1024;
// No protocol message of ours comes near this; a peer that sends more is broken.
constexpr size_t MAX_MESSAGE_BYTES = 256u * 1024 * 1024;

}  // namespace

int64_t DevToolsClient::nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

DevToolsClient::DevToolsClient() = default;

DevToolsClient::~DevToolsClient() {
  // The thread must be joined before the trace file closes, because it writes to that file.
  stop();
  if (trace_ != nullptr) std::fclose(trace_);
}

void DevToolsClient::traceTo(const std::string& path) {
  if (trace_ == nullptr && !path.empty()) trace_ = std::fopen(path.c_str(), "ae");
}

void DevToolsClient::trace(char direction, const char* data, size_t length) {
  if (trace_ == nullptr) return;
  constexpr size_t SHOWN = 400;
  std::fprintf(trace_, "%lld %c %.*s%s\n", static_cast<long long>(nowMs()), direction,
               static_cast<int>(std::min(length, SHOWN)), data, length > SHOWN ? "..." : "");
  std::fflush(trace_);
}

bool DevToolsClient::start(int fd, EventHandler onEvent, std::function<void()> onClosed) {
  if (thread_.joinable() || fd < 0) return false;
  // The eventfd adds up writes, so several posts may cost a single wake-up.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
    return false;
  }
  fd_ = fd;
  onEvent_ = std::move(onEvent);
  onClosed_ = std::move(onClosed);
  in_.resize(READ_CHUNK + simdjson::SIMDJSON_PADDING);
  thread_ = std::thread([this] { run(); });
  return true;
}

void DevToolsClient::stop() {
  if (!thread_.joinable()) return;
  // Set before the wake-up write, so that the woken loop already sees it.
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
  // Once the thread is joined nothing else runs on these I/O-thread members, so they need no lock.
  pending_.clear();
  timers_.clear();
  std::lock_guard lock(tasksMutex_);
  tasks_.clear();
}

void DevToolsClient::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

int DevToolsClient::call(std::string_view method, std::string_view params,
                         std::string_view sessionId, ResponseHandler onResponse) {
  const int id = nextId_++;
  // After closing, the command is dropped and its handler never runs, though the caller still gets
  // an id.
  if (closed_) return id;
  std::string& m = out_;
  const size_t start = m.size();
  m += "{\"id\":";
  m += std::to_string(id);
  m += ",\"method\":";
  appendJsonString(m, method);
  if (!sessionId.empty()) {
    m += ",\"sessionId\":";
    appendJsonString(m, sessionId);
  }
  if (!params.empty()) {
    m += ",\"params\":";
    m += params;
  }
  m += '}';
  trace('>', m.data() + start, m.size() - start);
  m += '\0';
  // Registered before flush(), so that if sending fails, markClosed() drops this handler with the
  // others.
  if (onResponse) pending_.emplace(id, std::move(onResponse));
  flush();
  return id;
}

void DevToolsClient::after(int64_t delayMs, std::function<void()> fn) {
  // Keyed by due time; a multimap keeps timers that fall due in the same millisecond.
  timers_.emplace(nowMs() + delayMs, std::move(fn));
}

void DevToolsClient::markClosed() {
  // Both reading and writing can find the peer gone; the exchange lets only the first report it.
  // Waiting response handlers are discarded without being called.
  if (closed_.exchange(true)) return;
  out_.clear();
  outSent_ = 0;
  pending_.clear();
  if (onClosed_) onClosed_();
}

void DevToolsClient::flush() {
  while (outSent_ < out_.size() && !closed_) {
    // MSG_NOSIGNAL: a peer that has gone must not kill the host with SIGPIPE.
    const ssize_t n =
        ::send(fd_, out_.data() + outSent_, out_.size() - outSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outSent_ += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // outSent_ keeps the position, and the unsent tail goes out on a later flush().
      return;
    } else {
      markClosed();
      return;
    }
  }
  if (outSent_ == out_.size()) {
    out_.clear();
    outSent_ = 0;
  }
}

void DevToolsClient::readAvailable() {
  for (;;) {
    // Leaves room for a full chunk plus the padding simdjson may read past a message, which lets
    // messages be parsed in place. Resizing can move the buffer, so positions are kept as offsets.
    if (in_.size() < inLength_ + READ_CHUNK + simdjson::SIMDJSON_PADDING) {
      in_.resize(inLength_ + READ_CHUNK + simdjson::SIMDJSON_PADDING);
    }
    const ssize_t n = ::recv(fd_, in_.data() + inLength_, READ_CHUNK, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      markClosed();
      return;
    }
    inLength_ += size_t(n);
    size_t start = 0;
    for (;;) {
      // Searching from scanned_ avoids rescanning the start of a long message each time another
      // chunk arrives.
      const void* nul = std::memchr(in_.data() + scanned_, '\0', inLength_ - scanned_);
      if (nul == nullptr) {
        scanned_ = inLength_;
        break;
      }
      const size_t end = size_t(static_cast<const char*>(nul) - in_.data());
      handleMessage(in_.data() + start, end - start);
      // A handler may itself have called call() and hit a send error, which closes the client.
      if (closed_) return;
      start = end + 1;
      scanned_ = start;
    }
    // Moves the unfinished tail to the front. With "ab", NUL, "cd" in the buffer, start is 3 and
    // both inLength_ and scanned_ drop from 5 to 2.
    if (start > 0) {
      std::memmove(in_.data(), in_.data() + start, inLength_ - start);
      inLength_ -= start;
      scanned_ -= start;
    }
    if (inLength_ > MAX_MESSAGE_BYTES) {
      markClosed();
      return;
    }
  }
}

void DevToolsClient::handleMessage(const char* data, size_t length) {
  if (length == 0) return;
  trace('<', data, length);
  // The buffer always holds SIMDJSON_PADDING readable bytes past any message.
  simdjson::dom::element message;
  // The false tells simdjson not to copy the input for padding. Parsed elements belong to parser_
  // and last only until its next parse, so handlers must copy what they want to keep. Text that
  // does not parse is skipped.
  if (parser_.parse(data, length, false).get(message) != simdjson::SUCCESS) return;
  int64_t id = 0;
  if (message["id"].get(id) == simdjson::SUCCESS) {
    const auto it = pending_.find(static_cast<int>(id));
    if (it == pending_.end()) return;
    // Taken out of the map before it runs, because the handler may issue new calls or trigger
    // markClosed(), both of which change pending_.
    ResponseHandler handler = std::move(it->second);
    pending_.erase(it);
    simdjson::dom::element body;
    if (message["result"].get(body) == simdjson::SUCCESS) {
      handler(true, body);
    } else if (message["error"].get(body) == simdjson::SUCCESS) {
      handler(false, body);
    } else {
      handler(false, message);
    }
    return;
  }
  if (onEvent_) onEvent_(message);
}

void DevToolsClient::run() {
  while (!stopping_) {
    int timeout = -1;
    if (!timers_.empty()) {
      const int64_t wait = timers_.begin()->first - nowMs();
      // A timer due at 1500 when the clock reads 1380 gives 120 ms; an overdue one gives 0, so
      // poll() returns at once. Without timers, -1 waits indefinitely.
      timeout = wait <= 0 ? 0 : int(wait);
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, 0, 0}};
    nfds_t count = 1;
    // Once closed, the socket is left out, since its lasting hang-up would wake poll() over and
    // over. Tasks and timers still run.
    if (!closed_) {
      fds[1].events = POLLIN;
      if (outSent_ < out_.size()) fds[1].events |= POLLOUT;
      count = 2;
    }
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (stopping_) break;

    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t counter;
      // The counter is reset before the queue is taken, so a task posted in between leaves the
      // eventfd readable and is not missed.
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &counter, sizeof counter);
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(tasksMutex_);
        // Swapping lets the tasks run without the lock, so a task can call post() itself.
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) {
        if (stopping_) break;
        task();
      }
    }
    if (ready > 0 && count == 2) {
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readAvailable();
      if (!closed_ && (fds[1].revents & POLLOUT)) flush();
    }
    const int64_t now = nowMs();
    while (!timers_.empty() && timers_.begin()->first <= now && !stopping_) {
      auto fn = std::move(timers_.begin()->second);
      // Erased before it runs, because fn may add timers and so change which one is first.
      timers_.erase(timers_.begin());
      fn();
    }
  }
}

}  // namespace tv::chromium
