/*
 * Starts a private Xvfb process and drives it through Xlib and XTest, so a test can look at and
 * operate a program's windows without a real screen. start() must succeed before the other
 * instance methods are used, since they work on the connection or display name it sets. Window
 * lookups, captures and key presses share that one connection, while the clipboard is served by a
 * background thread with a connection of its own. The destructor unwinds this in order: clipboard
 * thread, connection, then server.
 */
#include "desktop_support.h"

#include "process_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace ownertest {

namespace {

// Xlib's default handler ends the process on any error, such as asking about a
// window that has just gone; a test wants the failed call's result instead.
int ignoreXError(::Display*, XErrorEvent*) { return 0; }

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- Desktop -----------------------------------------------------------------------

Desktop::~Desktop() {
  // The clipboard thread has to end while the server still runs, because Xlib exits the whole
  // process when a connection breaks under it. Destroying a thread that is still joinable would
  // also terminate the program.
  clipboardStop_ = true;
  if (clipboardThread_.joinable()) clipboardThread_.join();
  if (connection_ != nullptr) XCloseDisplay(connection_);
  if (server_ > 0) {
    kill(server_, SIGTERM);
    int status = 0;
    // Up to 500 looks 10 ms apart give the server about 5 s to end by itself. The loop also reaps
    // it on success.
    for (int i = 0; i < 500 && waitpid(server_, &status, WNOHANG) == 0; ++i) usleep(10000);
    // If the loop already reaped the server, this call returns -1 rather than 0, so SIGKILL is not
    // sent to a process id that may have been reused.
    if (waitpid(server_, &status, WNOHANG) == 0) {
      kill(server_, SIGKILL);
      waitpid(server_, &status, 0);
    }
  }
}

// Once the spawn has succeeded, a later failure leaves server_ set, and the destructor then ends
// the process.
bool Desktop::start(std::string* problem) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The pipe's write end is inherited under its own number, which -displayfd names. With -noreset
  // the server keeps its state when its last client disconnects.
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                   "-screen",       "0",          "1280x800x24",
                                   "-nolisten",     "tcp",        "-noreset"};
  std::vector<char*> argp = argvPointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawn(&server_, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a server that dies early gives end of file on
  // the pipe, and the read loop stops at once instead of waiting for the timeout.
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    // Keeps the destructor from signalling or waiting for a process that was never made.
    server_ = -1;
    *problem = "Xvfb did not start (Debian: xvfb)";
    return false;
  }
  // The server writes its display number and a newline once it accepts clients.
  std::string number;
  pollfd entry{fds[0], POLLIN, 0};
  // The number may arrive in pieces, so reading goes on until the newline; the 15 s limit applies
  // to each wait.
  while (number.find('\n') == std::string::npos && poll(&entry, 1, 15000) > 0) {
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    *problem = "Xvfb named no display within 15 s";
    return false;
  }
  // A server that writes "7" and a newline gives ":7".
  display_ = ":" + number.substr(0, number.find('\n'));
  // The handler is process-wide, so it also covers the clipboard's connection.
  XSetErrorHandler(ignoreXError);
  connection_ = XOpenDisplay(display_.c_str());
  if (connection_ == nullptr) {
    *problem = "cannot connect to Xvfb at " + display_;
    return false;
  }
  return true;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME when that property is absent.
// A window with neither, or one that has gone, gives an empty string.
std::string Desktop::title(Window window) {
  std::string result;
  const Atom netName = XInternAtom(connection_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(connection_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(connection_, window, netName, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    result.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
    return result;
  }
  char* name = nullptr;
  if (XFetchName(connection_, window, &name) && name != nullptr) {
    result = name;
    XFree(name);
  }
  return result;
}

Window Desktop::findWindow(const std::string& prefix, uint32_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // The test comes after the look, so even a limit of 0 ms searches once. Only direct children of
  // the root window are examined.
  do {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children,
                   &count)) {
      for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        // A window can vanish after the tree was read; its attributes then cannot be had and it is
        // passed over.
        if (XGetWindowAttributes(connection_, children[i], &attributes) &&
            attributes.map_state == IsViewable && title(children[i]).starts_with(prefix)) {
          found = children[i];
        }
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < end);
  return 0;
}

bool Desktop::size(Window window, int* width, int* height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(connection_, window, &attributes)) return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

std::vector<uint8_t> Desktop::capture(Window window, int x, int y, int width, int height) {
  std::vector<uint8_t> out;
  XImage* image = XGetImage(connection_, window, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // A window that has gone, or an area reaching outside it, gives no image and therefore an empty
  // vector.
  if (image == nullptr) return out;
  out.resize(static_cast<size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      uint8_t* p = &out[(static_cast<size_t>(row) * width + col) * 4];
      // On the 24-bit screen blue is in the lowest byte: pixel 0x204060 becomes the bytes 0x60,
      // 0x40, 0x20, 255.
      p[0] = static_cast<uint8_t>(pixel & 0xFF);
      p[1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
      p[2] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
      p[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

void Desktop::press(Window window, KeySym keysym, bool control, bool shift) {
  XRaiseWindow(connection_, window);
  XSetInputFocus(connection_, window, RevertToParent, CurrentTime);
  const KeyCode ctrlCode = XKeysymToKeycode(connection_, XK_Control_L);
  const KeyCode shiftCode = XKeysymToKeycode(connection_, XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(connection_, keysym);
  // XTest sends physical keys, not characters, so modifiers go down before the key and come up
  // after it, in reverse order.
  if (control) XTestFakeKeyEvent(connection_, ctrlCode, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(connection_, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(connection_, code, True, CurrentTime);
  XTestFakeKeyEvent(connection_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(connection_, shiftCode, False, CurrentTime);
  if (control) XTestFakeKeyEvent(connection_, ctrlCode, False, CurrentTime);
  // Waits until the server has processed the requests; the short pause after it gives the program
  // time to react.
  XSync(connection_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void Desktop::type(Window window, const std::string& text) {
  // XStringToKeysym takes key names. Letters and digits are their own names, but "_" and "-" are
  // not, hence their constants.
  for (char c : text) {
    if (c == '_') {
      press(window, XK_underscore, false, true);
    } else if (c == '-') {
      press(window, XK_minus);
    } else if (c >= 'A' && c <= 'Z') {
      // 'Q' becomes 'q' with Shift held, as both share one key.
      press(window, XStringToKeysym(std::string(1, static_cast<char>(c - 'A' + 'a')).c_str()),
            false, true);
    } else {
      press(window, XStringToKeysym(std::string(1, c).c_str()));
    }
  }
}

void Desktop::askToClose(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, which decides whether to close.
  XSendEvent(connection_, window, False, NoEventMask, &event);
  XSync(connection_, False);
}

void Desktop::setClipboard(const std::string& text) {
  // The old thread must be joined before the flag is cleared, or it could miss the stop and go on
  // serving the old text.
  clipboardStop_ = true;
  if (clipboardThread_.joinable()) clipboardThread_.join();
  clipboardStop_ = false;
  // A connection of its own: Xlib connections are not shared between threads here.
  ::Display* own = XOpenDisplay(display_.c_str());
  if (own == nullptr) return;
  const Window owner = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(own, "CLIPBOARD", False);
  XSetSelectionOwner(own, clipboard, owner, CurrentTime);
  // Makes the server process the ownership change before returning, so a paste right after this
  // call finds the new owner.
  XSync(own, False);
  // The thread keeps its own copy of the text and takes over the connection, which it closes when
  // it ends.
  clipboardThread_ = std::thread([this, own, owner, text] {
    const Atom targets = XInternAtom(own, "TARGETS", False);
    const Atom utf8 = XInternAtom(own, "UTF8_STRING", False);
    while (!clipboardStop_) {
      // XNextEvent would block with no event waiting, so the loop polls and notices the stop flag
      // within about 5 ms.
      if (XPending(own) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent event;
      XNextEvent(own, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = request.property;
      if (request.target == targets) {
        // A requestor asks for TARGETS to learn which formats it can have. Format 32 data is
        // passed to Xlib as an array of longs, which fits Atom.
        Atom offered[] = {utf8, XA_STRING};
        XChangeProperty(own, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
      } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(own, request.requestor, request.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
      } else {
        // A property of None tells the requestor that this format is refused; without any reply it
        // would keep waiting.
        reply.xselection.property = None;
      }
      XSendEvent(own, request.requestor, False, NoEventMask, &reply);
      XFlush(own);
    }
    XDestroyWindow(own, owner);
    XCloseDisplay(own);
  });
}

bool Desktop::writePng(const std::string& path, const std::vector<uint8_t>& bgra, int width,
                       int height) {
  png_image image;
  // libpng requires the unused fields, its opaque pointer among them, to be zero.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  // The buffer must hold width * height * 4 bytes, with rows tightly packed: a width of 960 gives
  // a stride of 3840.
  return png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), width * 4, nullptr) != 0;
}

}  // namespace ownertest
