// The window of tv-owner view on Windows, with nothing but the system's own window
// and GDI calls: the frame goes to the window with SetDIBitsToDevice (StretchDIBits
// when the window is not at 1:1), the status line and messages are the viewer's own
// font, and the window's messages become the viewer's events.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "font.h"
#include "platform/platform.h"
#include "tv_owner.h"
#include "view.h"

namespace plat = tv::platform;

namespace tvowner {

namespace {

constexpr UINT WM_VIEW_WAKE = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"TvOwnerView";
constexpr uint32_t WHITE = 0xFFFFFFFF;

std::wstring wide(const std::string& utf8) {
  const std::u16string text = plat::utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
  return plat::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// The window that the console's Ctrl-C and closing of the console ask to close, and
// the event that tells the console's handler the viewer has ended.
std::atomic<HWND> consoleTarget{nullptr};
HANDLE viewerEnded = nullptr;

// Runs on a thread of its own that the system starts. Ctrl-C and Ctrl-Break close the
// window as its close box does. For the console's own closing, logoff and shutdown
// the system ends the process when this returns, so it waits for the viewer to close
// the host in order first (the system allows a few seconds).
BOOL WINAPI onConsoleEvent(DWORD event) {
  const HWND window = consoleTarget.load();
  if (window == nullptr) return FALSE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  if (viewerEnded != nullptr) WaitForSingleObject(viewerEnded, 20000);
  return TRUE;
}

// The viewer's key for a key of the keyboard: by the character the key makes on the
// current layout, as a person reads the key, and the number pad's + and - besides.
ViewKey viewKey(WPARAM vk) {
  switch (vk) {
    case VK_ESCAPE:
      return ViewKey::Escape;
    case VK_RETURN:
      return ViewKey::Enter;
    case VK_BACK:
      return ViewKey::Backspace;
    case VK_ADD:
      return ViewKey::Plus;
    case VK_SUBTRACT:
      return ViewKey::Minus;
    default:
      break;
  }
  const UINT character = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_CHAR) & 0x7FFF;
  switch (character) {
    case 'Q':
      return ViewKey::Q;
    case 'C':
      return ViewKey::C;
    case 'M':
      return ViewKey::M;
    case '+':
    case '=':
      return ViewKey::Plus;
    case '-':
      return ViewKey::Minus;
    case 'L':
      return ViewKey::L;
    case 'N':
      return ViewKey::N;
    case 'P':
      return ViewKey::P;
    case 'I':
      return ViewKey::I;
    case 'V':
      return ViewKey::V;
    case 'S':
      return ViewKey::S;
    default:
      return ViewKey::Other;
  }
}

class Win32Window : public ViewWindow {
 public:
  Win32Window() : frame_(TV_OWNER_FRAME_BYTES, 0) {}

  ~Win32Window() override {
    consoleTarget.store(nullptr);
    if (window_ != nullptr) DestroyWindow(window_);
    releaseBackBuffer();
    if (viewerEnded != nullptr) SetEvent(viewerEnded);
  }

  // One sentence on failure.
  std::string open(double scale) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.lpszClassName = CLASS_NAME;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return "no window could be opened: the window class was refused (error " +
             std::to_string(GetLastError()) + ").";
    }
    const int width = static_cast<int>(TV_OWNER_FRAME_WIDTH * scale + 0.5);
    const int height = static_cast<int>(TV_OWNER_FRAME_HEIGHT * scale + 0.5) + STATUS_BAR_HEIGHT;
    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    window_ = CreateWindowExW(0, CLASS_NAME, L"tv-owner view", style, CW_USEDEFAULT, CW_USEDEFAULT,
                              outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                              instance, this);
    if (window_ == nullptr) {
      return "no window could be opened (error " + std::to_string(GetLastError()) +
             "); does this session have a desktop?";
    }
    viewerEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    consoleTarget.store(window_);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return {};
  }

  void waitEvents(uint32_t timeoutMs, ViewEvents& events) override {
    events_ = &events;
    if (quitPending_) {
      quitPending_ = false;
      events.onQuit();
    }
    if (exposed_) {
      exposed_ = false;
      events.onExposed();
    }
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Characters are made only while the viewer reads text, as SDL's text input
      // does: the key that starts the reading never becomes a character of it.
      if (textInput_) TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    events_ = nullptr;
  }

  bool wakeable() const override { return true; }

  void wake() override { PostMessageW(window_, WM_VIEW_WAKE, 0, 0); }

  void setTitle(const std::string& title) override { SetWindowTextW(window_, wide(title).c_str()); }

  std::string clipboardText() override {
    if (!OpenClipboard(window_)) return {};
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        const size_t limit = GlobalSize(data) / sizeof(wchar_t);
        text = narrow(std::wstring_view(units, wcsnlen(units, limit)));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return text;
  }

  void setTextInput(bool on) override {
    textInput_ = on;
    highSurrogate_ = 0;
  }

  uint8_t* beginFrame(int* pitch) override {
    *pitch = TV_OWNER_FRAME_WIDTH * 4;
    return frame_.data();
  }

  void endFrame() override {}

  void draw(const ViewScene& scene) override {
    RECT client{};
    GetClientRect(window_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0 || !ensureBackBuffer(width, height)) return;
    const ViewLayout layout = viewLayout(width, height, scene);
    std::memset(pixels_, 0, static_cast<size_t>(width) * height * 4);
    if (scene.haveFrame && layout.video.w > 0 && layout.video.h > 0) {
      // The block's bytes B, G, R, A are a 32-bit DIB as they are; a negative height
      // says the rows run from the top, as the block's do.
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = TV_OWNER_FRAME_WIDTH;
      info.bmiHeader.biHeight = -TV_OWNER_FRAME_HEIGHT;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      if (layout.video.w == TV_OWNER_FRAME_WIDTH && layout.video.h == TV_OWNER_FRAME_HEIGHT) {
        SetDIBitsToDevice(backDc_, layout.video.x, layout.video.y, TV_OWNER_FRAME_WIDTH,
                          TV_OWNER_FRAME_HEIGHT, 0, 0, 0, TV_OWNER_FRAME_HEIGHT, frame_.data(),
                          &info, DIB_RGB_COLORS);
      } else {
        SetStretchBltMode(backDc_, HALFTONE);
        SetBrushOrgEx(backDc_, 0, 0, nullptr);
        StretchDIBits(backDc_, layout.video.x, layout.video.y, layout.video.w, layout.video.h, 0, 0,
                      TV_OWNER_FRAME_WIDTH, TV_OWNER_FRAME_HEIGHT, frame_.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
      }
      // GDI may still be drawing into the back buffer; its pixels are touched next.
      GdiFlush();
    }
    if (scene.dim) dimArea(layout.area);
    fillRect(layout.bar, VIEW_BAR);
    // The centred lines and the status lines, each wrapped and placed by the layout.
    for (const ViewText& text : layout.texts) drawText(text.text, text.x, text.y, text.color);
    if (HDC dc = GetDC(window_)) {
      BitBlt(dc, 0, 0, width, height, backDc_, 0, 0, SRCCOPY);
      ReleaseDC(window_, dc);
    }
    ValidateRect(window_, nullptr);
  }

  void show() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
  }

  std::string describe() const override { return "GDI"; }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->handle(message, w, l)) return 0;
    return DefWindowProcW(window, message, w, l);
  }

  // True when the message was handled here.
  bool handle(UINT message, WPARAM w, LPARAM) {
    switch (message) {
      case WM_VIEW_WAKE:
        if (events_ != nullptr) events_->onWake();
        return true;
      case WM_CLOSE:  // the close box, Alt-F4, and the console's Ctrl-C (above)
        if (events_ != nullptr) {
          events_->onQuit();
        } else {
          quitPending_ = true;
        }
        return true;
      case WM_KEYDOWN:
        if (events_ != nullptr) events_->onKey(viewKey(w), GetKeyState(VK_CONTROL) < 0);
        return true;
      case WM_CHAR:
        onCharacter(static_cast<wchar_t>(w));
        return true;
      case WM_SIZE:
        exposed_ = true;
        return false;
      case WM_ERASEBKGND:
        return true;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window_, &paint);
        if (backDc_ != nullptr) {
          BitBlt(dc, 0, 0, backWidth_, backHeight_, backDc_, 0, 0, SRCCOPY);
        }
        EndPaint(window_, &paint);
        exposed_ = true;
        return true;
      }
      default:
        return false;
    }
  }

  // Typed text, one UTF-16 unit per message; a pair of surrogates makes one letter.
  void onCharacter(wchar_t unit) {
    if (!textInput_ || events_ == nullptr) return;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
      return;
    }
    std::wstring text;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate_ == 0) return;
      text = {highSurrogate_, unit};
    } else if (unit >= 0x20 && unit != 0x7F) {
      text = {unit};
    }
    highSurrogate_ = 0;
    if (!text.empty()) events_->onText(narrow(text));
  }

  bool ensureBackBuffer(int width, int height) {
    if (backDc_ != nullptr && width == backWidth_ && height == backHeight_) return true;
    releaseBackBuffer();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    backBitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (backBitmap_ == nullptr) return false;
    backDc_ = CreateCompatibleDC(nullptr);
    if (backDc_ == nullptr) {
      releaseBackBuffer();
      return false;
    }
    previousBitmap_ = SelectObject(backDc_, backBitmap_);
    pixels_ = static_cast<uint32_t*>(bits);
    backWidth_ = width;
    backHeight_ = height;
    return true;
  }

  void releaseBackBuffer() {
    if (backDc_ != nullptr) {
      SelectObject(backDc_, previousBitmap_);
      DeleteDC(backDc_);
    }
    if (backBitmap_ != nullptr) DeleteObject(backBitmap_);
    backDc_ = nullptr;
    backBitmap_ = nullptr;
    previousBitmap_ = nullptr;
    pixels_ = nullptr;
    backWidth_ = backHeight_ = 0;
  }

  // Clipped to the back buffer.
  bool clip(const ViewRect& r, int* left, int* top, int* right, int* bottom) const {
    *left = r.x < 0 ? 0 : r.x;
    *top = r.y < 0 ? 0 : r.y;
    *right = r.x + r.w > backWidth_ ? backWidth_ : r.x + r.w;
    *bottom = r.y + r.h > backHeight_ ? backHeight_ : r.y + r.h;
    return *left < *right && *top < *bottom;
  }

  static uint32_t pixelOf(ViewColor color) {
    return 0xFF000000u | (uint32_t{color.r} << 16) | (uint32_t{color.g} << 8) | color.b;
  }

  void fillRect(const ViewRect& r, ViewColor color) {
    int left, top, right, bottom;
    if (!clip(r, &left, &top, &right, &bottom)) return;
    const uint32_t value = pixelOf(color);
    for (int y = top; y < bottom; ++y) {
      uint32_t* row = pixels_ + static_cast<size_t>(y) * backWidth_;
      for (int x = left; x < right; ++x) row[x] = value;
    }
  }

  // Black laid over the area at VIEW_DIM_ALPHA, as the SDL window blends it.
  void dimArea(const ViewRect& r) {
    int left, top, right, bottom;
    if (!clip(r, &left, &top, &right, &bottom)) return;
    constexpr uint32_t keep = 255 - VIEW_DIM_ALPHA;
    for (int y = top; y < bottom; ++y) {
      uint32_t* row = pixels_ + static_cast<size_t>(y) * backWidth_;
      for (int x = left; x < right; ++x) {
        const uint32_t p = row[x];
        const uint32_t red = ((p >> 16) & 0xFF) * keep / 255;
        const uint32_t green = ((p >> 8) & 0xFF) * keep / 255;
        const uint32_t blue = (p & 0xFF) * keep / 255;
        row[x] = 0xFF000000u | (red << 16) | (green << 8) | blue;
      }
    }
  }

  void drawText(const std::string& text, int x0, int y0, ViewColor color) {
    const TextImage image = renderText(text, TEXT_SCALE, WHITE);
    const uint32_t value = pixelOf(color);
    for (int y = 0; y < image.height; ++y) {
      const int ty = y0 + y;
      if (ty < 0 || ty >= backHeight_) continue;
      uint32_t* row = pixels_ + static_cast<size_t>(ty) * backWidth_;
      for (int x = 0; x < image.width; ++x) {
        const int tx = x0 + x;
        if (tx < 0 || tx >= backWidth_) continue;
        if (image.pixels[static_cast<size_t>(y) * image.width + x] != 0) row[tx] = value;
      }
    }
  }

  HWND window_ = nullptr;
  ViewEvents* events_ = nullptr;
  bool exposed_ = false;
  bool quitPending_ = false;
  bool textInput_ = false;
  wchar_t highSurrogate_ = 0;
  std::vector<uint8_t> frame_;
  HBITMAP backBitmap_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  HDC backDc_ = nullptr;
  uint32_t* pixels_ = nullptr;
  int backWidth_ = 0;
  int backHeight_ = 0;
};

}  // namespace

std::unique_ptr<ViewWindow> openViewWindow(double scale, std::string* problem) {
  auto window = std::make_unique<Win32Window>();
  *problem = window->open(scale);
  if (!problem->empty()) return nullptr;
  return window;
}

}  // namespace tvowner
