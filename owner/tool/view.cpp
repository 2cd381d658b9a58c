// tv-owner view: a window that shows the host's frames as they arrive, as an owner
// application would show them on a surface of its own, and keys that steer the
// player. This file decides what the window shows and what each key does; the
// window itself is view_sdl.cpp or view_win32.cpp.
#include "view.h"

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
#include "platform/platform.h"
#include "playlist.h"
#include "session.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace tvowner {

namespace {

// A window that cannot be woken from another thread is not watched for: its thread
// looks at the block this often instead.
constexpr uint32_t FRAME_POLL_MS = 3;
// The watcher sleeps until the host wakes it after a frame; the player state, which
// wakes nobody, is looked at after every frame and at least this often.
constexpr uint32_t STATE_LOOK_MS = 50;
// The longest the window's thread sleeps without a frame or an event, for the frame
// rate figure, notices that expire and the host's end.
constexpr uint32_t IDLE_WAIT_MS = 100;
constexpr uint32_t NOTICE_MS = 3000;
constexpr int VOLUME_STEP = 5;
constexpr size_t INPUT_LIMIT = 64;

// Watches frameCount and playerState and wakes the window's thread when either
// moved; no more until that thread has taken the previous wake-up.
class FrameWatcher {
 public:
  FrameWatcher(tv_owner_t* owner, ViewWindow& window) : owner_(owner), window_(window) {
    thread_ = std::thread([this] { run(); });
  }
  ~FrameWatcher() {
    stop_ = true;
    thread_.join();
  }
  FrameWatcher(const FrameWatcher&) = delete;
  FrameWatcher& operator=(const FrameWatcher&) = delete;

  // The window's thread calls this when it takes the wake-up.
  void taken() { pending_ = false; }

 private:
  void run() {
    uint32_t count = tv_owner_frame_count(owner_);
    int state = tv_owner_player_state(owner_);
    while (!stop_) {
      uint32_t nowCount = count;
      tv_owner_wait_frame_count(owner_, count, STATE_LOOK_MS, &nowCount);
      const int nowState = tv_owner_player_state(owner_);
      if (nowCount == count && nowState == state) continue;
      count = nowCount;
      state = nowState;
      if (pending_.exchange(true)) continue;
      window_.wake();
    }
  }

  tv_owner_t* owner_;
  ViewWindow& window_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};
  std::thread thread_;
};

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

class Viewer : public ViewEvents {
 public:
  Viewer(const Options& options, std::vector<PlaylistEntry> list, ViewWindow& window)
      : list_(std::move(list)), hostEnv_(options.hostEnv), window_(window) {
    ro_ = options.ro;
    volume_ = options.volume < 0 ? 0 : (options.volume > 100 ? 100 : options.volume);
    muted_ = options.mute;
    currentId_ = options.video;
    currentStart_ = options.start;
  }

  // Shows the window with "starting…" at once.
  void show() {
    window_.setTextInput(false);
    updateTitle();
    window_.show();
    render();
  }

  // Runs until a quit; returns tv-owner's exit status.
  int run(HostSession& session) {
    tv_ = session.owner();
    std::unique_ptr<FrameWatcher> watcher;
    if (window_.wakeable()) {
      watcher = std::make_unique<FrameWatcher>(tv_, window_);
      watcher_ = watcher.get();
    }
    FrameRate rate;
    uint32_t lastExitCheck = plat::tickCount();
    uint32_t lastReasonCheck = lastExitCheck;
    while (!quit_) {
      // Without the watcher's wake-ups, this thread looks at the block every few
      // milliseconds.
      window_.waitEvents(watcher ? IDLE_WAIT_MS : FRAME_POLL_MS, *this);
      const uint32_t now = plat::tickCount();
      if (!hostEnded_) {
        const uint32_t count = tv_owner_frame_count(tv_);
        if (count != shownCount_) showNewFrame();
        if (rate.update(count, now)) {
          fps_ = rate.fps();
          dirty_ = true;
        }
        const int state = tv_owner_player_state(tv_);
        // The reason for a failure and the end of the video come from the host's event
        // log, which is read a few times a second.
        const bool readLog = (state == TV_PLAYER_FAILED || state == TV_PLAYER_PLAYING) &&
                             now - lastReasonCheck >= 250;
        if (state != state_ || readLog) {
          lastReasonCheck = now;
          char text[512];
          std::string reason =
              state == TV_PLAYER_FAILED && tv_owner_failure_reason(tv_, text, sizeof text) ? text
                                                                                           : "";
          int loadError = 0;
          const std::string hint =
              state == TV_PLAYER_FAILED && tv_owner_load_error(tv_, &loadError, text, sizeof text)
                  ? loadFailureHint(loadError, text, hostEnv_)
                  : std::string();
          const bool ended = state == TV_PLAYER_PLAYING && tv_owner_video_ended(tv_) != 0;
          if (state == TV_PLAYER_PLAYING && state_ != TV_PLAYER_PLAYING) playingSince_ = now;
          if (state != state_ || reason != reason_ || ended != ended_) {
            state_ = state;
            reason_ = reason;
            ended_ = ended;
            std::fprintf(stderr, "tv-owner: state %s%s%s\n", tv_owner_state_name(state),
                         ended ? ", the video has played to its end" : "",
                         reason.empty() ? "" : (" (" + reason + ")").c_str());
            updateTitle();
            dirty_ = true;
          }
          if (hint != hint_) {
            hint_ = hint;
            if (!hint.empty()) std::fprintf(stderr, "tv-owner: hint: %s\n", hint.c_str());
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

  // ViewEvents
  void onQuit() override { quit_ = true; }
  void onExposed() override { dirty_ = true; }
  void onWake() override {
    if (watcher_ != nullptr) watcher_->taken();
  }
  void onText(const std::string& text) override {
    if (inputActive_ && input_.size() < INPUT_LIMIT) {
      input_ += text;
      dirty_ = true;
    }
  }
  void onKey(ViewKey key, bool ctrl) override {
    if (inputActive_) {
      if (key == ViewKey::Enter) {
        closeInput();
        request(trim(input_), 0, true);
      } else if (key == ViewKey::Escape) {
        closeInput();
      } else if (key == ViewKey::Backspace && !input_.empty()) {
        input_.pop_back();
      } else if (ctrl && key == ViewKey::V) {
        input_ += trim(window_.clipboardText()).substr(0, INPUT_LIMIT);
      }
      dirty_ = true;
      return;
    }
    if (hostEnded_ && key != ViewKey::Escape && key != ViewKey::Q) return;
    switch (key) {
      case ViewKey::Escape:
      case ViewKey::Q:
        quit_ = true;
        break;
      case ViewKey::C:
        if (ctrl) quit_ = true;
        break;
      case ViewKey::M:
        muted_ = !muted_;
        tv_owner_set_muted(tv_, muted_);
        say(muted_ ? "muted" : "unmuted");
        break;
      case ViewKey::Plus:
        setVolume(volume_ + VOLUME_STEP);
        break;
      case ViewKey::Minus:
        setVolume(volume_ - VOLUME_STEP);
        break;
      case ViewKey::L:
        ro_ = !ro_;
        if (!currentId_.empty()) {
          // The page in the other language takes up about where this one is.
          request(currentId_, playPosition(plat::tickCount()));
        } else {
          say(std::string("language ") + (ro_ ? "ro" : "en") + " from the next video on");
        }
        break;
      case ViewKey::N:
      case ViewKey::P:
        step(key == ViewKey::N ? 1 : -1);
        break;
      case ViewKey::I:
        inputActive_ = true;
        input_.clear();
        window_.setTextInput(true);
        dirty_ = true;
        break;
      case ViewKey::V:
        if (ctrl) {
          const std::string text = trim(window_.clipboardText());
          if (text.empty()) {
            say("the clipboard holds no text");
          } else {
            request(text, 0, true);
          }
        }
        break;
      case ViewKey::S:
        if (!ctrl) screenshot();
        break;
      default:
        break;
    }
  }

 private:
  void showNewFrame() {
    int pitch = 0;
    uint8_t* pixels = window_.beginFrame(&pitch);
    if (pixels == nullptr) return;
    uint32_t count = shownCount_;
    // Straight from the block into the window's frame when its rows lie as the block's
    // do, so a frame is copied once on its way to the window.
    if (pitch == TV_OWNER_FRAME_WIDTH * 4) {
      tv_owner_copy_frame(tv_, pixels, TV_OWNER_FRAME_BYTES, &count);
    } else {
      frameCopy_.resize(TV_OWNER_FRAME_BYTES);
      if (tv_owner_copy_frame(tv_, frameCopy_.data(), frameCopy_.size(), &count) == TV_OWNER_OK) {
        for (int row = 0; row < TV_OWNER_FRAME_HEIGHT; ++row) {
          std::memcpy(pixels + static_cast<size_t>(row) * pitch,
                      frameCopy_.data() + static_cast<size_t>(row) * TV_OWNER_FRAME_WIDTH * 4,
                      TV_OWNER_FRAME_WIDTH * 4);
        }
      }
    }
    window_.endFrame();
    if (count != shownCount_) {
      shownCount_ = count;
      haveFrame_ = true;
      dirty_ = true;
    }
  }

  // About the second the video is at: its start second and the time it has played
  // since the page reported playing. The start second while it has not played (or
  // has failed), and again once it has played to its end.
  uint32_t playPosition(uint32_t now) const {
    if (state_ != TV_PLAYER_PLAYING || ended_) return currentStart_;
    return currentStart_ + (now - playingSince_) / 1000;
  }

  static std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
  }

  void closeInput() {
    inputActive_ = false;
    window_.setTextInput(false);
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
    title += hostEnded_
                 ? " (host ended)"
                 : std::string(" (") + tv_owner_state_name(state_) + (ended_ ? ", ended)" : ")");
    window_.setTitle(title);
  }

  std::string statusText() const {
    if (inputActive_) return "video id: " + input_ + "_   (Enter asks for it, Esc cancels)";
    std::string text = tv_owner_state_name(state_);
    if (ended_) text += ", video ended";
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

  void render() {
    dirty_ = false;
    ViewScene scene;
    scene.haveFrame = haveFrame_;
    if (hostEnded_) {
      scene.dim = true;
      scene.centered = {{"The host ended on its own: exit code " + std::to_string(endCode_) + " (" +
                             tv_owner_exit_code_name(endCode_) + ").",
                         VIEW_ALARM},
                        {tv_owner_exit_code_text(endCode_), VIEW_LIGHT},
                        {"Esc or Q closes this window.", VIEW_LIGHT}};
    } else if (closing_) {
      scene.centered = {{"closing\u2026", VIEW_LIGHT}};
    } else if (state_ == TV_PLAYER_FAILED && !hint_.empty()) {
      // A page that did not load shows no picture worth keeping; what to try does.
      const size_t colon = reason_.find(": ");
      scene.dim = true;
      scene.centered = {{"The page did not load: " +
                             (colon == std::string::npos ? reason_ : reason_.substr(colon + 2)),
                         VIEW_ALARM},
                        {"Hint: " + hint_, VIEW_LIGHT}};
    } else if (!haveFrame_) {
      scene.centered = {{"starting\u2026", VIEW_LIGHT}};
    }
    const bool failed = state_ == TV_PLAYER_FAILED || hostEnded_;
    scene.status = hostEnded_ ? "host ended" : statusText();
    scene.statusColor = failed && !inputActive_ ? VIEW_ALARM : VIEW_LIGHT;
    window_.draw(scene);
  }

  std::vector<PlaylistEntry> list_;
  std::vector<std::string> hostEnv_;
  size_t position_ = 0;
  std::string currentId_;
  uint32_t currentStart_ = 0;
  bool ro_ = false;
  int volume_ = 100;
  bool muted_ = false;

  ViewWindow& window_;
  std::vector<uint8_t> frameCopy_;

  tv_owner_t* tv_ = nullptr;
  FrameWatcher* watcher_ = nullptr;
  uint32_t shownCount_ = 0;
  bool haveFrame_ = false;
  int state_ = TV_PLAYER_IDLE;
  std::string reason_;
  std::string hint_;
  bool ended_ = false;
  uint32_t playingSince_ = 0;  // when the page last began to report playing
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

  std::string notOpened;
  std::unique_ptr<ViewWindow> window = openViewWindow(o.scale, &notOpened);
  if (window == nullptr) {
    std::fprintf(stderr, "tv-owner: %s\n", notOpened.c_str());
    return EXIT_SETUP_FAILED;
  }
  Viewer viewer(o, list, *window);
  viewer.show();
  HostSession session(o);
  if (session.owner() == nullptr) {
    std::fprintf(stderr, "tv-owner: %s\n", session.problem().c_str());
    return EXIT_SETUP_FAILED;
  }
  std::fprintf(stderr, "tv-owner: started %s (pid %u) for %s; block %s, mutex %s; renderer %s\n",
               session.hostPath().c_str(), tv_owner_host_pid(session.owner()),
               o.video.empty() ? "a blank page" : ("video " + o.video).c_str(),
               tv_owner_mapping_name(session.owner()), tv_owner_mutex_name(session.owner()),
               window->describe().c_str());
  return viewer.run(session);
}

}  // namespace tvowner
