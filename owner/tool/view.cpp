// tv-owner view: a window that shows the host's frames as they arrive, as an owner
// application would show them on a surface of its own, and keys that steer the
// player. Built only where SDL2 is found.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "font.h"
#include "platform/platform.h"
#include "playlist.h"
#include "session.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace tvowner {

namespace {

// The block says a frame is new only through frameCount, so a small thread looks at
// it this often and wakes the window's thread, which otherwise sleeps in the window
// system's event wait: the window's thread wakes once per frame, and the looking
// costs a few microseconds per look.
constexpr uint32_t FRAME_POLL_MS = 3;
// The longest first wait after a frame, so that a faster pace is noticed soon.
constexpr uint32_t MAX_QUIET_MS = 30;
// The longest the window's thread sleeps without a frame or an event, for the frame
// rate figure, notices that expire and the host's end.
constexpr uint32_t IDLE_WAIT_MS = 100;
constexpr int TEXT_SCALE = 2;
constexpr int STATUS_BAR_HEIGHT = GLYPH_HEIGHT * TEXT_SCALE + 10;
constexpr uint32_t NOTICE_MS = 3000;
constexpr int VOLUME_STEP = 5;
constexpr size_t INPUT_LIMIT = 64;

constexpr uint32_t WHITE = 0xFFFFFFFF;

// A line of text in a texture, made again only when the text changes.
class TextLine {
 public:
  TextLine() = default;
  ~TextLine() { reset(); }
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  void draw(SDL_Renderer* renderer, const std::string& text, int x, int y, SDL_Color color) {
    if (text != text_ || texture_ == nullptr) {
      reset();
      text_ = text;
      TextImage image = renderText(text, TEXT_SCALE, WHITE);
      if (image.width == 0) return;
      texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                   image.width, image.height);
      if (texture_ == nullptr) return;
      SDL_UpdateTexture(texture_, nullptr, image.pixels.data(), image.width * 4);
      SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
      width_ = image.width;
      height_ = image.height;
    }
    if (texture_ == nullptr) return;
    SDL_SetTextureColorMod(texture_, color.r, color.g, color.b);
    const SDL_Rect dst{x, y, width_, height_};
    SDL_RenderCopy(renderer, texture_, nullptr, &dst);
  }

  // Gives the texture back; before the renderer goes, since it owns the texture.
  void reset() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    text_.clear();
  }

 private:
  std::string text_;
  SDL_Texture* texture_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Watches frameCount and playerState and posts one wake-up event to the window's
// thread when either moved; no more until that thread has taken the previous one.
class FrameWatcher {
 public:
  FrameWatcher(tv_owner_t* owner, uint32_t eventType) : owner_(owner), eventType_(eventType) {
    thread_ = std::thread([this] { run(); });
  }
  ~FrameWatcher() {
    stop_ = true;
    thread_.join();
  }
  FrameWatcher(const FrameWatcher&) = delete;
  FrameWatcher& operator=(const FrameWatcher&) = delete;

  // The window's thread calls this when it takes the wake-up event.
  void taken() { pending_ = false; }

 private:
  void run() {
    uint32_t count = tv_owner_frame_count(owner_);
    int state = tv_owner_player_state(owner_);
    uint32_t lastFrameMs = plat::tickCount();
    uint32_t interval = 0;
    uint32_t nap = FRAME_POLL_MS;
    while (!stop_) {
      plat::sleepMs(nap);
      nap = FRAME_POLL_MS;
      const uint32_t nowCount = tv_owner_frame_count(owner_);
      const int nowState = tv_owner_player_state(owner_);
      if (nowCount == count && nowState == state) continue;
      if (nowCount != count) {
        // Frames come at a steady pace: the next one is not due for most of the last
        // interval, so the first look after a frame waits that long.
        const uint32_t now = plat::tickCount();
        interval = now - lastFrameMs;
        lastFrameMs = now;
        const uint32_t quiet = interval * 2 / 3;
        nap = quiet > MAX_QUIET_MS ? MAX_QUIET_MS : (quiet < FRAME_POLL_MS ? FRAME_POLL_MS : quiet);
      }
      count = nowCount;
      state = nowState;
      if (pending_.exchange(true)) continue;
      SDL_Event event{};
      event.type = eventType_;
      SDL_PushEvent(&event);
    }
  }

  tv_owner_t* owner_;
  uint32_t eventType_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};
  std::thread thread_;
};

// Whether `renderer` is SDL's OpenGL renderer on a rasterizer that runs on the
// processor.
bool openGlOnTheProcessor(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
  const char* name = reinterpret_cast<const char*>(getString(GL_RENDERER_NAME));
  return name != nullptr &&
         (std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
          std::strstr(name, "Software Rasterizer") != nullptr);
}

std::string timeStampedName() {
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "now";
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local);
  }
  std::string name = std::string("tv-owner-") + stamp + ".png";
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(name, ec) && n < 100; ++n) {
    name = std::string("tv-owner-") + stamp + "-" + std::to_string(n) + ".png";
  }
  return name;
}

class Viewer {
 public:
  Viewer(const Options& options, std::vector<PlaylistEntry> list)
      : options_(options), list_(std::move(list)) {
    ro_ = options.ro;
    volume_ = options.volume < 0 ? 0 : (options.volume > 100 ? 100 : options.volume);
    muted_ = options.mute;
    currentId_ = options.video;
    currentStart_ = options.start;
  }

  ~Viewer() {
    status_.reset();
    for (TextLine& line : center_) line.reset();
    if (frameTexture_ != nullptr) SDL_DestroyTexture(frameTexture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }

  // Opens the window and shows "starting…" at once. One sentence on failure.
  std::string open() {
    const int width = static_cast<int>(TV_OWNER_FRAME_WIDTH * options_.scale + 0.5);
    const int height = static_cast<int>(TV_OWNER_FRAME_HEIGHT * options_.scale + 0.5);
    // Hidden until the renderer is settled: an OpenGL renderer makes SDL replace the
    // window with one of its own kind, and a person (or a test looking for the
    // window) should only ever see the one that stays.
    window_ = SDL_CreateWindow("tv-owner view", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width, height + STATUS_BAR_HEIGHT,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return std::string("no window could be opened: ") + SDL_GetError();
    // Whatever the machine has: SDL prefers a hardware renderer and falls back to its
    // software one. Presenting in step with the display keeps a frame from tearing.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    // OpenGL drawn by the processor (Mesa's llvmpipe where there is no graphics card)
    // costs several times what SDL's own software renderer does for a frame drawn
    // once, unless someone chose the renderer (SDL_RENDER_DRIVER).
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (renderer_ != nullptr && (chosen == nullptr || *chosen == '\0') &&
        openGlOnTheProcessor(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) return std::string("no renderer for the window: ") + SDL_GetError();
    // The block's pixels are bytes B, G, R, A, which is SDL's RGB888 on a little-endian
    // machine with the alpha byte unused: the format of most windows, so that drawing
    // the frame is a plain copy rather than a conversion of every pixel.
    static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN, "the block's BGRA is read as 0xXXRRGGBB");
    frameTexture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                          TV_OWNER_FRAME_WIDTH, TV_OWNER_FRAME_HEIGHT);
    if (frameTexture_ == nullptr)
      return std::string("no texture for the frames: ") + SDL_GetError();
    SDL_SetTextureBlendMode(frameTexture_, SDL_BLENDMODE_NONE);
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) rendererName_ = info.name;
    SDL_StopTextInput();
    updateTitle();
    SDL_ShowWindow(window_);
    render();
    return {};
  }

  const std::string& rendererName() const { return rendererName_; }

  // Runs until a quit; returns tv-owner's exit status.
  int run(HostSession& session) {
    tv_ = session.owner();
    wakeEvent_ = SDL_RegisterEvents(1);
    std::unique_ptr<FrameWatcher> watcher;
    if (wakeEvent_ != static_cast<uint32_t>(-1)) {
      watcher = std::make_unique<FrameWatcher>(tv_, wakeEvent_);
      watcher_ = watcher.get();
    }
    // Without a wake-up event, the thread looks at the block every few milliseconds.
    const uint32_t wait = watcher ? IDLE_WAIT_MS : FRAME_POLL_MS;
    FrameRate rate;
    uint32_t lastExitCheck = plat::tickCount();
    uint32_t lastReasonCheck = lastExitCheck;
    while (!quit_) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(wait))) {
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
      }
      const uint32_t now = plat::tickCount();
      if (!hostEnded_) {
        const uint32_t count = tv_owner_frame_count(tv_);
        if (count != shownCount_) showNewFrame();
        if (rate.update(count, now)) {
          fps_ = rate.fps();
          dirty_ = true;
        }
        const int state = tv_owner_player_state(tv_);
        if (state != state_ || (state == TV_PLAYER_FAILED && now - lastReasonCheck >= 250)) {
          lastReasonCheck = now;
          char text[256];
          std::string reason =
              state == TV_PLAYER_FAILED && tv_owner_failure_reason(tv_, text, sizeof text) ? text
                                                                                           : "";
          if (state != state_ || reason != reason_) {
            state_ = state;
            reason_ = reason;
            std::fprintf(stderr, "tv-owner: state %s%s\n", tv_owner_state_name(state),
                         reason.empty() ? "" : (" (" + reason + ")").c_str());
            updateTitle();
            dirty_ = true;
          }
        }
        if (now - lastExitCheck >= 100) {
          lastExitCheck = now;
          if (tv_owner_wait_exit(tv_, 0, &endCode_)) {
            hostEnded_ = true;
            dirty_ = true;
            std::fprintf(stderr, "tv-owner: the host ended on its own with %s\n",
                         describeHostExit(endCode_).c_str());
            updateTitle();
          }
        }
      }
      if (!notice_.empty() && now - noticeSince_ >= NOTICE_MS) {
        notice_.clear();
        dirty_ = true;
      }
      if (dirty_) render();
    }
    watcher.reset();
    watcher_ = nullptr;
    if (hostEnded_) {
      session.close();
      return statusForHostExit(endCode_);
    }
    closing_ = true;
    render();
    const int code = session.close();
    if (code == 0) {
      std::fprintf(stderr, "tv-owner: the host closed in order (exit code 0, Success).\n");
    } else {
      std::fprintf(stderr, "tv-owner: the host ended with %s\n", describeHostExit(code).c_str());
    }
    return statusForHostExit(code);
  }

 private:
  void showNewFrame() {
    void* pixels = nullptr;
    int pitch = 0;
    uint32_t count = shownCount_;
    if (SDL_LockTexture(frameTexture_, nullptr, &pixels, &pitch) != 0) return;
    // Straight from the block into the texture when its rows lie as the block's do,
    // so a frame is copied once on its way to the window.
    if (pitch == TV_OWNER_FRAME_WIDTH * 4) {
      tv_owner_copy_frame(tv_, static_cast<uint8_t*>(pixels), TV_OWNER_FRAME_BYTES, &count);
    } else {
      frameCopy_.resize(TV_OWNER_FRAME_BYTES);
      if (tv_owner_copy_frame(tv_, frameCopy_.data(), frameCopy_.size(), &count) == TV_OWNER_OK) {
        for (int row = 0; row < TV_OWNER_FRAME_HEIGHT; ++row) {
          std::memcpy(static_cast<uint8_t*>(pixels) + static_cast<size_t>(row) * pitch,
                      frameCopy_.data() + static_cast<size_t>(row) * TV_OWNER_FRAME_WIDTH * 4,
                      TV_OWNER_FRAME_WIDTH * 4);
        }
      }
    }
    SDL_UnlockTexture(frameTexture_);
    if (count != shownCount_) {
      shownCount_ = count;
      haveFrame_ = true;
      dirty_ = true;
    }
  }

  void handle(const SDL_Event& event) {
    if (event.type == wakeEvent_ && watcher_ != nullptr) {
      watcher_->taken();
      return;
    }
    switch (event.type) {
      case SDL_QUIT:  // closing the window, and SIGINT or SIGTERM through SDL's handler
        quit_ = true;
        break;
      case SDL_WINDOWEVENT:
        dirty_ = true;
        break;
      case SDL_TEXTINPUT:
        if (inputActive_ && input_.size() < INPUT_LIMIT) {
          input_ += event.text.text;
          dirty_ = true;
        }
        break;
      case SDL_KEYDOWN:
        onKey(event.key.keysym);
        break;
      default:
        break;
    }
  }

  void onKey(const SDL_Keysym& key) {
    const bool ctrl = (key.mod & KMOD_CTRL) != 0;
    if (inputActive_) {
      if (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) {
        closeInput();
        request(trim(input_), 0, true);
      } else if (key.sym == SDLK_ESCAPE) {
        closeInput();
      } else if (key.sym == SDLK_BACKSPACE && !input_.empty()) {
        input_.pop_back();
      } else if (ctrl && key.sym == SDLK_v) {
        if (char* clip = SDL_GetClipboardText()) {
          input_ += trim(clip).substr(0, INPUT_LIMIT);
          SDL_free(clip);
        }
      }
      dirty_ = true;
      return;
    }
    if (hostEnded_ && key.sym != SDLK_ESCAPE && key.sym != SDLK_q) return;
    switch (key.sym) {
      case SDLK_ESCAPE:
      case SDLK_q:
        quit_ = true;
        break;
      case SDLK_c:
        if (ctrl) quit_ = true;
        break;
      case SDLK_m:
        muted_ = !muted_;
        tv_owner_set_muted(tv_, muted_);
        say(muted_ ? "muted" : "unmuted");
        break;
      case SDLK_PLUS:
      case SDLK_EQUALS:
      case SDLK_KP_PLUS:
        setVolume(volume_ + VOLUME_STEP);
        break;
      case SDLK_MINUS:
      case SDLK_KP_MINUS:
        setVolume(volume_ - VOLUME_STEP);
        break;
      case SDLK_l:
        ro_ = !ro_;
        if (!currentId_.empty()) {
          request(currentId_, currentStart_);
        } else {
          say(std::string("language ") + (ro_ ? "ro" : "en") + " from the next video on");
        }
        break;
      case SDLK_n:
      case SDLK_p:
        step(key.sym == SDLK_n ? 1 : -1);
        break;
      case SDLK_i:
        inputActive_ = true;
        input_.clear();
        SDL_StartTextInput();
        dirty_ = true;
        break;
      case SDLK_v:
        if (ctrl) {
          char* clip = SDL_GetClipboardText();
          const std::string text = clip != nullptr ? trim(clip) : std::string();
          if (clip != nullptr) SDL_free(clip);
          if (text.empty()) {
            say("the clipboard holds no text");
          } else {
            request(text, 0, true);
          }
        }
        break;
      case SDLK_s:
        if (!ctrl) screenshot();
        break;
      default:
        break;
    }
  }

  static std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
  }

  void closeInput() {
    inputActive_ = false;
    SDL_StopTextInput();
  }

  void setVolume(int volume) {
    volume_ = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    tv_owner_set_volume(tv_, volume_);
    say("volume " + std::to_string(volume_));
  }

  // Asks for a video; `typed` for an id that came from the keyboard or clipboard,
  // which becomes the place in the list when the list holds it.
  void request(const std::string& id, uint32_t start, bool typed = false) {
    if (tv_owner_request_video(tv_, id.c_str(), start, ro_) != TV_OWNER_OK) {
      say("\"" + id.substr(0, 40) + "\" is not a video id (exactly 11 of A-Z a-z 0-9 _ -)");
      return;
    }
    for (size_t i = 0; typed && i < list_.size(); ++i) {
      if (list_[i].id == id) {
        position_ = i;
        break;
      }
    }
    currentId_ = id;
    currentStart_ = start;
    char line[128];
    std::snprintf(line, sizeof line, "asked for %s from second %u in %s", id.c_str(), start,
                  ro_ ? "ro" : "en");
    say(line);
    updateTitle();
  }

  void step(int direction) {
    if (list_.empty()) {
      say("no playlist: --playlist FILE gives one");
      return;
    }
    const size_t n = list_.size();
    position_ = direction > 0 ? (position_ + 1) % n : (position_ + n - 1) % n;
    request(list_[position_].id, list_[position_].start);
  }

  void screenshot() {
    std::vector<uint8_t> frame(TV_OWNER_FRAME_BYTES);
    uint32_t count = 0;
    if (!haveFrame_ ||
        tv_owner_copy_frame(tv_, frame.data(), frame.size(), &count) != TV_OWNER_OK) {
      say("no frame to save yet");
      return;
    }
    const std::string name = timeStampedName();
    char err[512];
    if (!tv_owner_write_png(name.c_str(), frame.data(), frame.size(), err, sizeof err)) {
      say(err);
      return;
    }
    say("saved frame " + std::to_string(count) + " to " + name);
  }

  // A notice in the status line for a few seconds, and on standard error.
  void say(const std::string& text) {
    notice_ = text;
    noticeSince_ = plat::tickCount();
    std::fprintf(stderr, "tv-owner: %s\n", text.c_str());
    dirty_ = true;
  }

  void updateTitle() {
    std::string title = "tv-owner view";
    if (!currentId_.empty()) title += ": " + currentId_;
    title += hostEnded_ ? " (host ended)" : std::string(" (") + tv_owner_state_name(state_) + ")";
    SDL_SetWindowTitle(window_, title.c_str());
  }

  std::string statusText() const {
    if (inputActive_) return "video id: " + input_ + "_   (Enter asks for it, Esc cancels)";
    std::string text = tv_owner_state_name(state_);
    if (state_ == TV_PLAYER_FAILED && !reason_.empty()) text += ": " + reason_;
    char figures[64];
    std::snprintf(figures, sizeof figures, "   %.1f fps   volume %d%s", fps_, volume_,
                  muted_ ? " (muted)" : "");
    text += figures;
    text += "   " + (currentId_.empty() ? std::string("no video") : currentId_);
    text += ro_ ? "  ro" : "  en";
    if (!list_.empty()) {
      text += "   " + std::to_string(position_ + 1) + "/" + std::to_string(list_.size());
    }
    if (!notice_.empty()) text += "   | " + notice_;
    return text;
  }

  void drawCentered(TextLine& line, const std::string& text, const SDL_Rect& area, int row,
                    int rows, SDL_Color color) {
    const int lineHeight = GLYPH_HEIGHT * TEXT_SCALE + 8;
    const int x = area.x + (area.w - textWidth(text, TEXT_SCALE)) / 2;
    const int y = area.y + (area.h - rows * lineHeight) / 2 + row * lineHeight;
    line.draw(renderer_, text, x < 4 ? 4 : x, y, color);
  }

  void render() {
    dirty_ = false;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);

    // The frame, as large as the space above the status line allows, aspect kept.
    const int areaHeight = height > STATUS_BAR_HEIGHT ? height - STATUS_BAR_HEIGHT : 0;
    SDL_Rect video{0, 0, width, areaHeight};
    if (static_cast<int64_t>(width) * TV_OWNER_FRAME_HEIGHT >
        static_cast<int64_t>(areaHeight) * TV_OWNER_FRAME_WIDTH) {
      video.w = areaHeight * TV_OWNER_FRAME_WIDTH / TV_OWNER_FRAME_HEIGHT;
    } else {
      video.h = width * TV_OWNER_FRAME_HEIGHT / TV_OWNER_FRAME_WIDTH;
    }
    video.x = (width - video.w) / 2;
    video.y = (areaHeight - video.h) / 2;
    if (haveFrame_) SDL_RenderCopy(renderer_, frameTexture_, nullptr, &video);

    const SDL_Color light{230, 230, 230, 255};
    const SDL_Color alarm{255, 128, 112, 255};
    const SDL_Rect area{0, 0, width, areaHeight};
    if (hostEnded_) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 200);
      SDL_RenderFillRect(renderer_, &area);
      drawCentered(center_[0],
                   "The host ended on its own: exit code " + std::to_string(endCode_) + " (" +
                       tv_owner_exit_code_name(endCode_) + ").",
                   area, 0, 3, alarm);
      drawCentered(center_[1], tv_owner_exit_code_text(endCode_), area, 1, 3, light);
      drawCentered(center_[2], "Esc or Q closes this window.", area, 2, 3, light);
    } else if (closing_) {
      drawCentered(center_[0], "closing\u2026", area, 0, 1, light);
    } else if (!haveFrame_) {
      drawCentered(center_[0], "starting\u2026", area, 0, 1, light);
    }

    const SDL_Rect bar{0, areaHeight, width, STATUS_BAR_HEIGHT};
    SDL_SetRenderDrawColor(renderer_, 32, 32, 36, 255);
    SDL_RenderFillRect(renderer_, &bar);
    const bool failed = state_ == TV_PLAYER_FAILED || hostEnded_;
    status_.draw(renderer_, hostEnded_ ? "host ended" : statusText(), 8,
                 areaHeight + (STATUS_BAR_HEIGHT - GLYPH_HEIGHT * TEXT_SCALE) / 2,
                 failed && !inputActive_ ? alarm : light);
    SDL_RenderPresent(renderer_);
  }

  Options options_;
  std::vector<PlaylistEntry> list_;
  size_t position_ = 0;
  std::string currentId_;
  uint32_t currentStart_ = 0;
  bool ro_ = false;
  int volume_ = 100;
  bool muted_ = false;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frameTexture_ = nullptr;
  std::string rendererName_ = "unknown";
  TextLine status_;
  TextLine center_[3];
  std::vector<uint8_t> frameCopy_;

  tv_owner_t* tv_ = nullptr;
  uint32_t wakeEvent_ = static_cast<uint32_t>(-1);
  FrameWatcher* watcher_ = nullptr;
  uint32_t shownCount_ = 0;
  bool haveFrame_ = false;
  int state_ = TV_PLAYER_IDLE;
  std::string reason_;
  double fps_ = 0;
  bool hostEnded_ = false;
  int endCode_ = -1;
  bool closing_ = false;
  bool quit_ = false;
  bool dirty_ = true;
  bool inputActive_ = false;
  std::string input_;
  std::string notice_;
  uint32_t noticeSince_ = 0;
};

}  // namespace

int runView(const std::vector<std::string>& args) {
  Options o;
  const std::string problem = parseOptions(Command::View, args, &o);
  if (!problem.empty()) {
    std::fprintf(stderr, "tv-owner: %s\n", problem.c_str());
    return EXIT_USAGE;
  }
  if (o.help) {
    std::fputs(commandHelp(Command::View).c_str(), stdout);
    return EXIT_OK;
  }
  if (const std::string bad = o.video.empty() ? "" : videoIdProblem(o.video); !bad.empty()) {
    std::fprintf(stderr, "tv-owner: %s\n", bad.c_str());
    return EXIT_USAGE;
  }
  std::vector<PlaylistEntry> list;
  if (!o.video.empty()) list.push_back({o.video, o.start});
  if (!o.playlist.empty()) {
    Playlist playlist;
    std::string unreadable;
    if (!readPlaylist(o.playlist, &playlist, &unreadable)) {
      std::fprintf(stderr, "tv-owner: %s\n", unreadable.c_str());
      return EXIT_SETUP_FAILED;
    }
    for (const std::string& skipped : playlist.problems) {
      std::fprintf(stderr, "tv-owner: %s: %s\n", o.playlist.c_str(), skipped.c_str());
    }
    list.insert(list.end(), playlist.entries.begin(), playlist.entries.end());
    if (o.video.empty() && !list.empty()) {
      o.video = list.front().id;
      o.start = list.front().start;
    }
  }
  // A single video is no list to step through.
  if (o.playlist.empty()) list.clear();

  // The window's pixels go to the X server directly (shared memory) rather than
  // through an OpenGL texture, which SDL would otherwise try first for a software
  // renderer's window.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "tv-owner: no window can be opened (%s); is DISPLAY set?\n",
                 SDL_GetError());
    return EXIT_SETUP_FAILED;
  }
  int status = EXIT_OK;
  {
    Viewer viewer(o, list);
    const std::string notOpened = viewer.open();
    if (!notOpened.empty()) {
      std::fprintf(stderr, "tv-owner: %s\n", notOpened.c_str());
      status = EXIT_SETUP_FAILED;
    } else {
      HostSession session(o);
      if (session.owner() == nullptr) {
        std::fprintf(stderr, "tv-owner: %s\n", session.problem().c_str());
        status = EXIT_SETUP_FAILED;
      } else {
        std::fprintf(stderr,
                     "tv-owner: started %s (pid %u) for %s; block %s, mutex %s; renderer %s\n",
                     session.hostPath().c_str(), tv_owner_host_pid(session.owner()),
                     o.video.empty() ? "a blank page" : ("video " + o.video).c_str(),
                     tv_owner_mapping_name(session.owner()), tv_owner_mutex_name(session.owner()),
                     viewer.rendererName().c_str());
        status = viewer.run(session);
      }
    }
  }
  SDL_Quit();
  return status;
}

}  // namespace tvowner
