// tv-owner view's own Win32 window, with the host on the scripted engine: the window
// appears, its pixels are the block's frame, the keys steer the player, and Q or
// closing the window closes the host in order. Under Wine this needs an X server,
// which scripts/test-windows.sh starts for the whole run.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "block/shared_frame_block.h"
#include "owner_fixture.h"

namespace owner_test {
namespace {

// The frame at 1:1 from the top left of the window's client area, the status line
// below it.
constexpr int FRAME_W = 960;
constexpr int FRAME_H = 540;

// The block and mutex that the viewer made, opened as a second reader would.
class BlockReader {
 public:
  bool open(const std::string& mapping, const std::string& mutex) {
    section_ = plat::SharedSection::open(plat::utf8ToUtf16(mapping));
    if (!section_.valid()) return false;
    block_ = static_cast<tv::SharedFrameBlock*>(section_.map(tv::BLOCK_BYTES));
    mutex_ = plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(mutex));
    return block_ != nullptr && mutex_.valid();
  }
  template <typename T>
  T read(T& field) const {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
  }
  tv::SharedFrameBlock* block() const { return block_; }
  // A Windows name goes with its last handle: this reader's too.
  void close() {
    section_.close();
    mutex_.close();
    block_ = nullptr;
  }
  std::vector<uint8_t> frame() {
    const auto r = mutex_.lock(1000);
    if (r != plat::NamedMutex::LockResult::Acquired &&
        r != plat::NamedMutex::LockResult::Abandoned) {
      return {};
    }
    std::vector<uint8_t> pixels(block_->pixels, block_->pixels + tv::FRAME_BYTES);
    mutex_.unlock();
    return pixels;
  }

 private:
  plat::SharedSection section_;
  plat::NamedMutex mutex_;
  tv::SharedFrameBlock* block_ = nullptr;
};

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK findViewerWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (pid == search->pid && IsWindowVisible(window) &&
      std::wstring_view(title).starts_with(L"tv-owner view")) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

std::string titleOf(HWND window) {
  wchar_t title[256] = {};
  const int n = GetWindowTextW(window, title, 256);
  return plat::utf16ToUtf8(std::u16string(title, title + n));
}

// The window's client area from (x, y), w x h pixels, as bytes B, G, R, A.
std::vector<uint8_t> capture(HWND window, int x, int y, int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  HDC windowDc = GetDC(window);
  if (windowDc == nullptr) return {};
  HDC memoryDc = CreateCompatibleDC(windowDc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memoryDc, bitmap);
  const bool copied = BitBlt(memoryDc, 0, 0, w, h, windowDc, x, y, SRCCOPY) != 0;
  GdiFlush();
  if (copied) std::memcpy(pixels.data(), bits, pixels.size());
  SelectObject(memoryDc, previous);
  DeleteObject(bitmap);
  DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  return copied ? pixels : std::vector<uint8_t>();
}

// Pixels of `a` and `b` (both B, G, R, A) that differ in colour, alpha left aside.
size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
  }
  return n;
}

size_t pixelsBrighterThan(const std::vector<uint8_t>& bgra, int level) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
    if (bgra[i] > level && bgra[i + 1] > level && bgra[i + 2] > level) ++n;
  }
  return n;
}

// A key pressed in the window, as the keyboard sends it.
void press(HWND window, WPARAM key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

class ViewWindowTest : public OwnerTest {
 protected:
  void TearDown() override {
    if (viewer_.valid()) viewer_.waitOrKill(0, nullptr);
    OwnerTest::TearDown();
  }

  // Starts the viewer on a scenario; returns its window, or null.
  HWND startViewer(const std::string& scenario, const std::vector<std::string>& extra = {}) {
    config(scenario);
    std::vector<std::u16string> args = {u"view", u"--mapping", plat::utf8ToUtf16(mapping_),
                                        u"--mutex", plat::utf8ToUtf16(mutex_)};
    for (const std::string& e : extra) args.push_back(plat::utf8ToUtf16(e));
    viewer_ = plat::ChildProcess::start(plat::utf8ToUtf16(toolPath_), args,
                                        plat::utf8ToUtf16(dir_.string()), env_);
    if (!viewer_.valid()) return nullptr;
    Search search{viewer_.pid(), nullptr};
    waitFor(20000, [&] {
      EnumWindows(findViewerWindow, reinterpret_cast<LPARAM>(&search));
      return search.found != nullptr;
    });
    return search.found;
  }

  // Opens the viewer's block once the host runs: the window appears before the owner
  // makes the names, and a reader that came first would make the mutex itself.
  bool openReader(BlockReader& reader) {
    return waitFor(20000, [&] { return hostPid() != 0; }) &&
           waitFor(5000, [&] { return reader.open(mapping_, mutex_); });
  }

  // The host's process id, from the engine's first journal line.
  uint32_t hostPid() {
    const std::string text = journal();
    const size_t at = text.find("load pid=");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(at + 9)));
  }

  // tv-owner's 0, the host's close and shutdown in the journal, no host process, no
  // names once the test's own reader let go of them.
  void expectOrderlyEnd(uint32_t host, BlockReader& reader) {
    int code = -1;
    ASSERT_TRUE(viewer_.waitOrKill(30000, &code)) << "the viewer did not end";
    EXPECT_EQ(code, 0);
    EXPECT_NE(journal().find("host.close_browser"), std::string::npos) << journal();
    EXPECT_NE(journal().find("cef_shutdown"), std::string::npos) << journal();
    EXPECT_NE(host, 0u);
    EXPECT_FALSE(plat::ProcessWatch::open(host).valid()) << "the host still runs";
    reader.close();
    EXPECT_FALSE(sectionExists(mapping_));
    EXPECT_FALSE(plat::removeMutex(plat::utf8ToUtf16(mutex_))) << "the mutex name was left";
  }

  plat::ChildProcess viewer_;
};

// The window shows "starting…", then the block's frame pixel for pixel above the
// status line, and its title names the video and the state; Q closes the host in
// order.
TEST_F(ViewWindowTest, ShowsTheBlocksFrameAndQClosesTheHostInOrder) {
  // Paints begin about two seconds in (a pass is 5 ms) and change five times a second.
  HWND window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "on load_url after 5 console \"ZARVTV_PLAYING\"\n"
      "at 400+/40 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "dQw4w9WgXcQ"});
  ASSERT_NE(window, nullptr) << "no window appeared";
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, FRAME_W);
  EXPECT_GT(client.bottom, FRAME_H);

  // Light text on black in the middle of the frame's place: "starting…", drawn
  // just after the window appeared and before the first paint. It is looked for from
  // the window's appearance on, while the host starts: a loaded machine may take
  // longer to start the host than the host takes to paint.
  BlockReader reader;
  bool readerOpen = false;
  size_t lit = 0;
  EXPECT_TRUE(waitFor(25000, [&] {
    // (A window not yet drawn may be all white.)
    lit = pixelsBrighterThan(capture(window, 0, 0, FRAME_W, FRAME_H), 200);
    if (lit > 200 && lit < 20000) return true;
    // As openReader(): only once the host runs.
    if (!readerOpen) readerOpen = hostPid() != 0 && reader.open(mapping_, mutex_);
    return readerOpen && reader.read(reader.block()->frameCount) > 0;
  }));
  EXPECT_GT(lit, 200u) << "no \"starting\" before the first frame";
  EXPECT_LT(lit, 20000u);
  ASSERT_TRUE(readerOpen || openReader(reader));

  // Passes slow down on a loaded machine; give them time.
  ASSERT_TRUE(waitFor(30000, [&] { return reader.read(reader.block()->frameCount) >= 3; }));
  bool matched = false;
  for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
    const std::vector<uint8_t> before = reader.frame();
    plat::sleepMs(60);
    const std::vector<uint8_t> shown = capture(window, 0, 0, FRAME_W, FRAME_H);
    const std::vector<uint8_t> after = reader.frame();
    matched = differingPixels(shown, before) == 0 || differingPixels(shown, after) == 0;
  }
  EXPECT_TRUE(matched) << "the window never showed the block's frame";
  const std::vector<uint8_t> bar = capture(window, 0, FRAME_H, FRAME_W, client.bottom - FRAME_H);
  EXPECT_GT(pixelsBrighterThan(bar, 200), 100u) << "no text in the status line";
  EXPECT_TRUE(waitFor(5000, [&] {
    return titleOf(window) == "tv-owner view: dQw4w9WgXcQ (Playing)";
  })) << titleOf(window);

  const uint32_t host = hostPid();
  press(window, 'Q');
  expectOrderlyEnd(host, reader);
}

// The keys write into the block as they do in the SDL window, and closing the
// window ends the host in order too.
TEST_F(ViewWindowTest, KeysSteerThePlayerAndClosingTheWindowEndsInOrder) {
  HWND window = startViewer(
      "on load_url after 3 load_end main 200\n"
      "at 2+/20 paint view 960 540 fill pass\n"
      "close after 2\n",
      {"--video", "firstVideo1", "--volume", "50"});
  ASSERT_NE(window, nullptr) << "no window appeared";
  BlockReader reader;
  ASSERT_TRUE(openReader(reader));
  tv::SharedFrameBlock* b = reader.block();
  ASSERT_TRUE(waitFor(30000, [&] { return reader.read(b->frameCount) > 0; }));
  const uint32_t seq0 = reader.read(b->requestSeq);

  const struct {
    const char* what;
    WPARAM key;
    std::function<bool()> done;
  } steps[] = {
      {"M mutes", 'M', [&] { return reader.read(b->muted) == 1u; }},
      {"+ raises by 5", VK_ADD, [&] { return reader.read(b->volume) == 55; }},
      {"- lowers by 5", VK_SUBTRACT, [&] { return reader.read(b->volume) == 50; }},
      {"L asks again in Romanian", 'L',
       [&] {
         return reader.read(b->languageFlag) == 1u && reader.read(b->requestSeq) == seq0 + 1;
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    press(window, step.key);
    EXPECT_TRUE(waitFor(10000, step.done));
  }

  const uint32_t host = hostPid();
  PostMessageW(window, WM_CLOSE, 0, 0);
  expectOrderlyEnd(host, reader);
}

}  // namespace
}  // namespace owner_test
