#include "session.h"

#include <cstdio>

namespace tvowner {

namespace {

void printWarning(void*, const char* message) {
  std::fprintf(stderr, "tv-owner: warning: %s\n", message);
}

}  // namespace

HostSession::HostSession(const Options& o) {
  hostPath_ = findHost(&problem_);
  if (hostPath_.empty()) return;
  env_ = o.hostEnv;
  if (const std::string warning = certificateDatabaseWarning(env_); !warning.empty()) {
    printWarning(nullptr, warning.c_str());
  }
  std::vector<const char*> env;
  for (const auto& e : env_) env.push_back(e.c_str());
  env.push_back(nullptr);

  tv_owner_config cfg;
  tv_owner_config_init(&cfg);
  cfg.host_path = hostPath_.c_str();
  cfg.video_id = o.video.empty() ? nullptr : o.video.c_str();
  cfg.start_seconds = o.start;
  cfg.language_ro = o.ro;
  cfg.volume = o.volume;
  cfg.muted = o.mute;
  cfg.host_env = env.data();
  cfg.mapping_name = o.mapping.empty() ? nullptr : o.mapping.c_str();
  cfg.mutex_name = o.mutex.empty() ? nullptr : o.mutex.c_str();
  cfg.warn = printWarning;
  cfg.audio = o.wav.empty() && !o.sound ? 0 : 1;
  // close() waits ten seconds itself before it destroys the owner, so the owner's own
  // wait before it forces the host is only a short second chance.
  cfg.close_timeout_ms = 2000;
  char err[512];
  owner_ = tv_owner_create(&cfg, err, sizeof err);
  if (owner_ == nullptr) problem_ = err;
}

HostSession::~HostSession() { close(); }

int HostSession::close() {
  if (owner_ == nullptr) return -1;
  int code = -1;
  if (!tv_owner_wait_exit(owner_, 0, &code)) {
    tv_owner_request_close(owner_);
    tv_owner_wait_exit(owner_, 10000, &code);
  }
  // Waits on, and ends by force, a host that did not close in time.
  tv_owner_destroy(owner_);
  owner_ = nullptr;
  return code;
}

std::string describeHostExit(int code) {
  std::string name = tv_owner_exit_code_name(code);
  // Windows' statuses (a crash, a DLL not found) are read in hexadecimal, as
  // Windows' own tools and documentation write them.
  std::string number = std::to_string(code);
  if (code < 0 || code > 255) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    number = hex;
  }
  std::string text = "exit code " + number;
  if (name != "unknown") text += " (" + name + ")";
  return text + ": " + tv_owner_exit_code_text(code);
}

int statusForHostExit(int code) {
  if (code == 0) return EXIT_OK;
  if (code >= TV_HOST_ENGINE_LOAD_FAILED && code <= TV_HOST_BROWSER_CREATE_FAILED) return code;
  return EXIT_HOST_ABNORMAL;
}

bool FrameRate::update(uint32_t count, uint32_t nowMs) {
  if (!started_) {
    started_ = true;
    windowStartMs_ = nowMs;
    windowStartCount_ = count;
    return false;
  }
  const uint32_t elapsed = nowMs - windowStartMs_;
  if (elapsed < 1000) return false;
  const double fps = (count - windowStartCount_) * 1000.0 / elapsed;
  windowStartMs_ = nowMs;
  windowStartCount_ = count;
  const bool changed = fps != fps_;
  fps_ = fps;
  return changed;
}

}  // namespace tvowner
