// The window of tv-owner view through SDL2: the frame in a streaming texture, text
// from the viewer's own font in textures, and SDL's events turned into the viewer's.
#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "font.h"
#include "tv_owner.h"
#include "view.h"

namespace tvowner {

namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF;

SDL_Rect toSdl(const ViewRect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

// A line of text in a texture, made again only when the text changes.
class TextLine {
 public:
  TextLine() = default;
  ~TextLine() { reset(); }
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  void draw(SDL_Renderer* renderer, const std::string& text, int x, int y, ViewColor color) {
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

ViewKey viewKey(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_ESCAPE:
      return ViewKey::Escape;
    case SDLK_q:
      return ViewKey::Q;
    case SDLK_c:
      return ViewKey::C;
    case SDLK_m:
      return ViewKey::M;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
      return ViewKey::Plus;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return ViewKey::Minus;
    case SDLK_l:
      return ViewKey::L;
    case SDLK_n:
      return ViewKey::N;
    case SDLK_p:
      return ViewKey::P;
    case SDLK_i:
      return ViewKey::I;
    case SDLK_v:
      return ViewKey::V;
    case SDLK_s:
      return ViewKey::S;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return ViewKey::Enter;
    case SDLK_BACKSPACE:
      return ViewKey::Backspace;
    default:
      return ViewKey::Other;
  }
}

class SdlWindow : public ViewWindow {
 public:
  ~SdlWindow() override {
    for (auto& line : lines_) line->reset();
    if (frameTexture_ != nullptr) SDL_DestroyTexture(frameTexture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // One sentence on failure.
  std::string open(double scale) {
    const int width = static_cast<int>(TV_OWNER_FRAME_WIDTH * scale + 0.5);
    const int height = static_cast<int>(TV_OWNER_FRAME_HEIGHT * scale + 0.5);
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
    wakeEvent_ = SDL_RegisterEvents(1);
    return {};
  }

  void waitEvents(uint32_t timeoutMs, ViewEvents& events) override {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(timeoutMs))) {
      handle(event, events);
      while (SDL_PollEvent(&event)) handle(event, events);
    }
  }

  bool wakeable() const override { return wakeEvent_ != static_cast<uint32_t>(-1); }

  void wake() override {
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
  }

  void setTitle(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }

  std::string clipboardText() override {
    char* clip = SDL_GetClipboardText();
    if (clip == nullptr) return {};
    std::string text = clip;
    SDL_free(clip);
    return text;
  }

  void setTextInput(bool on) override {
    if (on) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }

  uint8_t* beginFrame(int* pitch) override {
    void* pixels = nullptr;
    if (SDL_LockTexture(frameTexture_, nullptr, &pixels, pitch) != 0) return nullptr;
    return static_cast<uint8_t*>(pixels);
  }

  void endFrame() override { SDL_UnlockTexture(frameTexture_); }

  void draw(const ViewScene& scene) override {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const ViewLayout layout = viewLayout(width, height, scene);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect video = toSdl(layout.video);
    if (scene.haveFrame) SDL_RenderCopy(renderer_, frameTexture_, nullptr, &video);

    const SDL_Rect area = toSdl(layout.area);
    if (scene.dim) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, VIEW_DIM_ALPHA);
      SDL_RenderFillRect(renderer_, &area);
    }
    const SDL_Rect bar = toSdl(layout.bar);
    SDL_SetRenderDrawColor(renderer_, VIEW_BAR.r, VIEW_BAR.g, VIEW_BAR.b, 255);
    SDL_RenderFillRect(renderer_, &bar);
    // One texture per line, kept while its text stays the same.
    while (lines_.size() < layout.texts.size()) lines_.push_back(std::make_unique<TextLine>());
    for (size_t i = 0; i < layout.texts.size(); ++i) {
      const ViewText& text = layout.texts[i];
      lines_[i]->draw(renderer_, text.text, text.x, text.y, text.color);
    }
    SDL_RenderPresent(renderer_);
  }

  void show() override { SDL_ShowWindow(window_); }

  std::string describe() const override { return rendererName_; }

 private:
  void handle(const SDL_Event& event, ViewEvents& events) {
    if (event.type == wakeEvent_) {
      events.onWake();
      return;
    }
    switch (event.type) {
      case SDL_QUIT:  // closing the window, and SIGINT or SIGTERM through SDL's handler
        events.onQuit();
        break;
      case SDL_WINDOWEVENT:
        events.onExposed();
        break;
      case SDL_TEXTINPUT:
        events.onText(event.text.text);
        break;
      case SDL_KEYDOWN:
        events.onKey(viewKey(event.key.keysym.sym), (event.key.keysym.mod & KMOD_CTRL) != 0);
        break;
      default:
        break;
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frameTexture_ = nullptr;
  std::string rendererName_ = "unknown";
  uint32_t wakeEvent_ = static_cast<uint32_t>(-1);
  std::vector<std::unique_ptr<TextLine>> lines_;
};

}  // namespace

std::unique_ptr<ViewWindow> openViewWindow(double scale, std::string* problem) {
  // The window's pixels go to the X server directly (shared memory) rather than
  // through an OpenGL texture, which SDL would otherwise try first for a software
  // renderer's window.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *problem = std::string("no display can be reached to show the window on (") + SDL_GetError() +
               "); tv-owner play --snapshot FILE.png plays without one.";
    return nullptr;
  }
  // Without a display SDL falls back to a window that nobody sees; only a person who
  // asked for such a driver (SDL_VIDEODRIVER) gets one.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (chosen == nullptr || *chosen == '\0') &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_Quit();
    *problem =
        "there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY name none that "
        "answers); tv-owner play --snapshot FILE.png plays without one.";
    return nullptr;
  }
  // From here the window's destructor ends SDL, also when it fails to open.
  auto window = std::make_unique<SdlWindow>();
  *problem = window->open(scale);
  if (!problem->empty()) return nullptr;
  return window;
}

}  // namespace tvowner
