/*
 * Support for end-to-end tests on Linux: files and temporary folders, lookups in /proc about
 * processes and X servers, and loopback network fixtures. X server checks take two steps:
 * identifyXServer records socket inodes, pid and start time while the server runs, and
 * xServerLeftovers later compares that record with the system. The /proc lookups build on
 * readFile, where a process that has gone simply reads as empty text. HttpServer answers from a
 * page table behind a mutex, with one accepting thread and a further thread per connection.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tv::e2e {

TempFolder::TempFolder() {
  char pattern[] = "/tmp/tv-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place. On failure path_ stays empty and the destructor
  // removes nothing.
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

// Walks depth first, so that a folder is already empty when remove reaches it, and does not follow
// symbolic links, so that their targets outside the folder stay.
TempFolder::~TempFolder() {
  if (path_.empty()) return;
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Reads to the end of the stream without asking for a size, because files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Closed before the result is judged, so that a failed last flush shows in out.good().
  out.close();
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  // The mask drops the file type and keeps the permission bits, so a copied executable stays
  // executable.
  return ::chmod(to.c_str(), st.st_mode & 07777) == 0 && in.good() && out.good();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// Entries are separated by zero bytes. For "A=1", "BC=2" and the name "BC", the first entry does
// not match, start moves to 4, and the value "2" is cut from offset 7. The "=" in the prefix keeps
// "BC" from matching "BCD=". An unset variable and an empty one both give an empty string.
std::string environmentOf(int pid, const std::string& name) {
  const std::string raw = readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = name + "=";
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (raw.compare(start, prefix.size(), prefix) == 0) {
      return raw.substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  return {};
}

namespace {

// "Num RefCount Protocol Flags Type St Inode Path" per line of /proc/net/unix: the
// inodes of the sockets named `name` (a server's own sockets carry its name, its
// clients' none).
std::vector<unsigned long> socketInodesNamed(const std::string& name) {
  std::vector<unsigned long> inodes;
  for (const std::string& line : splitLines(readFile("/proc/net/unix"))) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state, path;
    unsigned long inode = 0;
    // The heading line drops out here because "Inode" is no number, and unnamed sockets do because
    // they have no path to read.
    if (fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> path &&
        path == name) {
      inodes.push_back(inode);
    }
  }
  return inodes;
}

// Looks at the inode alone, so a socket counts whether or not it has a name.
bool socketExists(unsigned long inode) {
  for (const std::string& line : splitLines(readFile("/proc/net/unix"))) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state;
    unsigned long found = 0;
    if (fields >> num >> refCount >> protocol >> flags >> type >> state >> found &&
        found == inode) {
      return true;
    }
  }
  return false;
}

// The 22nd field of /proc/<pid>/stat, and the state; 0 when there is no such process.
unsigned long long startTimeOf(int pid, char* state = nullptr) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself contain spaces or ")", so fields are
  // counted from the last ")". Two characters further on is field 3, the state.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && state != nullptr) *state = field[0];
    if (i == 22) start = std::stoull(field);
  }
  return start;
}

// The process that holds a socket of inode `inode`, or 0.
int holderOf(unsigned long inode) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  int holder = 0;
  while (holder == 0) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names made entirely of digits are processes; the rest of /proc is passed over.
    if (end == entry->d_name || *end != '\0') continue;
    const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    // The process may have ended meanwhile or belong to another user; the search goes on with the
    // next one.
    if (dir == nullptr) continue;
    while (const dirent* fd = ::readdir(dir)) {
      char link[64] = {};
      const std::string path = fds + "/" + fd->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      // readlink writes no terminator, so the returned length marks the end of the link text.
      if (n > 0 && target == std::string(link, static_cast<size_t>(n))) {
        holder = static_cast<int>(pid);
        break;
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return holder;
}

std::string lockFileOf(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
std::string socketFileOf(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

}  // namespace

XServerIdentity identifyXServer(int number) {
  XServerIdentity server;
  server.display = number;
  if (number < 0) return server;
  // An X server can listen on an abstract socket and on one in the file system. /proc/net/unix
  // shows the abstract name with a leading "@".
  for (const std::string& name : {"@" + socketFileOf(number), socketFileOf(number)}) {
    for (unsigned long inode : socketInodesNamed(name)) server.socketInodes.push_back(inode);
  }
  for (unsigned long inode : server.socketInodes) {
    server.pid = holderOf(inode);
    if (server.pid != 0) break;
  }
  // The pid alone may be reused after the server ends; together with the start time it names this
  // one process.
  if (server.pid != 0) server.startTime = startTimeOf(server.pid);
  return server;
}

// Goes by display number only, so it reports what is there whichever server left it. lstat makes a
// dangling link count as well.
std::vector<std::string> xServerTraces(int number) {
  std::vector<std::string> traces;
  for (const std::string& path : {socketFileOf(number), lockFileOf(number)}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) traces.push_back(path);
  }
  const std::string abstractName = "@" + socketFileOf(number);
  if (!socketInodesNamed(abstractName).empty()) traces.push_back(abstractName);
  return traces;
}

std::vector<std::string> xServerLeftovers(const XServerIdentity& server) {
  std::vector<std::string> left;
  char state = 0;
  // A different start time means the pid now belongs to another process. A zombie has already
  // ended and only waits to be reaped, so it does not count as running.
  if (server.pid != 0 && startTimeOf(server.pid, &state) == server.startTime && state != 'Z') {
    left.push_back("its process " + std::to_string(server.pid) + " still runs");
  }
  for (unsigned long inode : server.socketInodes) {
    if (socketExists(inode)) left.push_back("its socket of inode " + std::to_string(inode));
  }
  // Xvfb writes its pid into the lock file, padded with spaces.
  const std::string lock = readFile(lockFileOf(server.display));
  // A lock file holding another pid belongs to a different server on the same display and is not
  // reported.
  if (server.pid != 0 && !lock.empty() && std::atoi(lock.c_str()) == server.pid) {
    left.push_back("its lock file " + lockFileOf(server.display));
  }
  return left;
}

// ":99.0" gives 99, as reading stops at the dot. "localhost:10" and ":9x" give -1, which
// identifyXServer answers without any lookup.
int displayNumber(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return -1;
  int number = 0;
  for (size_t i = 1; i < display.size() && display[i] != '.'; ++i) {
    if (display[i] < '0' || display[i] > '9') return -1;
    number = number * 10 + (display[i] - '0');
  }
  return number;
}

std::vector<std::string> commandLineOf(int pid) {
  const std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    const size_t end = raw.find('\0', start);
    // Empty arguments are kept as empty strings, and a last argument without its zero byte is
    // taken to the end of the text.
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// One line per process: pid, state letter and arguments, each cut to 80 characters. "?" stands for
// the state when the process is gone.
std::string describeProcesses(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    text +=
        std::to_string(pid) + " " + (close != std::string::npos ? stat.substr(close + 2, 1) : "?");
    for (const std::string& arg : commandLineOf(pid)) text += " " + arg.substr(0, 80);
    text += "\n";
  }
  return text;
}

// Searches the raw command line, where zero bytes separate the arguments, so a text with a space
// matches only inside a single argument. The calling process is left out, since its own arguments
// may contain the text.
std::vector<int> processesMentioning(const std::string& text) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const int self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == self) continue;
    // A zombie has an empty command line; it is gone but for its parent's reaping.
    const std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw.empty() && raw.find(text) != std::string::npos) found.push_back(int(pid));
  }
  ::closedir(proc);
  return found;
}

std::vector<int> waitForNoProcessMentioning(const std::string& text, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::vector<int> left = processesMentioning(text);
    // Looks before checking the time, so even a timeout of 0 gets one real search. An empty result
    // means that all are gone; otherwise the pids still present come back.
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Binds a port the kernel picks but never listens on it, so connections are refused. Keeping the
// socket open stops others from being given the same port.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

HttpServer::HttpServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket already listens and port_ is set, so clients can connect as soon
  // as the constructor returns. After a failed setup there is no thread, which the destructor's
  // joinable check allows for.
  thread_ = std::thread([this] { serve(); });
}

// The order matters: the accepting thread is joined first because it alone adds to connections_,
// and the listening socket is closed only when nothing polls it any more.
HttpServer::~HttpServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : connections_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void HttpServer::add(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

int HttpServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Inserts a zero for a path not yet requested, so even this lookup changes the map and needs the
  // lock.
  return hits_[path];
}

void HttpServer::serve() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    // The 100 ms limit bounds how long the loop takes to notice stopping_.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Browsers open spare connections that may never carry a request; each one is
    // served on its own so that such a connection holds up nothing.
    connections_.emplace_back([this, fd] { answer(fd); });
  }
}

void HttpServer::answer(int fd) {
  std::string request;
  char buffer[4096];
  // A connection that never completes its request header is given up after five seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_ &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, size_t(n));
  }
  const size_t pathStart = request.find(' ');
  const size_t pathEnd =
      pathStart == std::string::npos ? pathStart : request.find(' ', pathStart + 1);
  if (pathEnd != std::string::npos) {
    // From "GET /a?b=1 HTTP/1.1" this takes "/a?b=1". The query is part of the key, so a page must
    // be added under the same full text.
    const std::string path = request.substr(pathStart + 1, pathEnd - pathStart - 1);
    Page page;
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
      const auto it = pages_.find(path);
      if (it != pages_.end()) {
        // Copied under the lock, so that the delay and the sending below run without holding up
        // other connections.
        page = it->second;
      } else {
        page.status = 404;
        page.body = "<html><body>not here</body></html>";
      }
    }
    if (page.delayMs > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(page.delayMs);
      // Waits in short steps, so that a long page delay does not hold up the destructor.
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::string response = "HTTP/1.0 " + std::to_string(page.status) + " Status\r\n" +
                           "Content-Type: " + page.contentType + "\r\n" +
                           "Content-Length: " + std::to_string(page.body.size()) + "\r\n" +
                           "Connection: close\r\n\r\n" + page.body;
    size_t sent = 0;
    while (sent < response.size()) {
      // send may take only part of the response, hence the loop. MSG_NOSIGNAL turns a connection
      // the browser has closed into an error return instead of a signal that would end the test.
      const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  }
  ::close(fd);
}

}  // namespace tv::e2e
