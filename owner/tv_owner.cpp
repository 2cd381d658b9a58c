// The owner library over the platform layer: the owner's half of the shared frame
// block protocol.
#include "tv_owner.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_ring.h"
#include "block/shared_frame_block.h"
#include "engine/engine_config.h"
#include "engine/load_error_event.h"
#include "leftovers.h"
#include "platform/platform.h"

namespace plat = tv::platform;

static_assert(TV_OWNER_FRAME_BYTES == tv::FRAME_BYTES);
static_assert(TV_OWNER_FRAME_WIDTH == tv::FRAME_WIDTH && TV_OWNER_FRAME_HEIGHT == tv::FRAME_HEIGHT);

// Where the host lies relative to the folder of the module that holds this code (the
// shared library, or a program linked with the static form), as the install rules lay
// it out; the build passes it in. Empty when there is no such place.
#ifndef TV_OWNER_HOST_DIR
#define TV_OWNER_HOST_DIR ""
#endif
#ifndef TV_OWNER_HOST_FILE_NAME
#error "TV_OWNER_HOST_FILE_NAME names the host's executable (tv-host, tv-host.exe)"
#endif

struct tv_owner {
  plat::SharedSection section;
  plat::NamedMutex mutex;
  // Sleeping until the host has copied a frame; made beside the section, before the
  // host starts. Declared after the section, so that it goes before the view does.
  plat::FrameWake wake;
  plat::ChildProcess host;
  tv::SharedFrameBlock* block = nullptr;
  std::string mappingName;
  std::string mutexName;
  // The audio block, when the config asked for sound.
  plat::SharedSection audioSection;
  tv::AudioBlock* audio = nullptr;
  tv::AudioRingReader audioReader;
  std::string audioName;
  uint32_t closeTimeoutMs = 0;  // set from the config when made
  bool ended = false;
  int exitCode = -1;
  // The host's event log and how far this owner has read it: only lines written
  // after this owner started the host are its own.
  std::filesystem::path logPath;
  uint64_t logOffset = 0;
  std::string failureReason;
  // The latest failed load's detail, while it is the latest failure.
  bool haveLoadError = false;
  int loadErrorCode = 0;
  std::string loadErrorUrl;
  // The page said the video played to its end, and has not played since.
  bool videoEnded = false;
};

namespace {

constexpr uint32_t DEFAULT_CLOSE_TIMEOUT_MS = 15000;
// How often a wait for a frame looks whether the host has ended.
constexpr uint32_t EXIT_CHECK_MS = 50;
// Longest the owner waits for the frame mutex. The host holds it for one frame copy,
// so anything near this bound means the host is stuck while holding it.
constexpr uint32_t OWNER_LOCK_TIMEOUT_MS = 500;

void setError(char* err, size_t errlen, const char* format, ...) {
  if (err == nullptr || errlen == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, errlen, format, args);
  va_end(args);
}

void warn(const tv_owner_config& config, const std::string& message) {
  if (config.warn != nullptr) config.warn(config.warn_context, message.c_str());
}

// Why a name cannot be used, or empty when it can: exactly the names the host on
// this system cannot open, so that a name is refused here rather than by the host's
// exit code.
std::string nameProblem(const char* name) {
  const std::string_view bytes(name);
  // Names cross the platform layer as UTF-16; bytes that are not UTF-8 would not
  // come back as the same name.
  if (plat::utf16ToUtf8(plat::utf8ToUtf16(bytes)) != bytes) return "is not valid UTF-8";
  return plat::objectNameProblem(plat::utf8ToUtf16(bytes));
}

// A name of the library's own that no object has yet. An ended process that had
// this process's id may have left objects under the same names (a leftover in use by
// another process stays until that process lets go of it), so a taken name is passed
// over rather than refused.
std::string freshName(const char* kind) {
  static std::atomic<uint32_t> counter{0};
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = tv::owner::objectName(plat::currentProcessId(), counter.fetch_add(1), kind);
    if (!plat::SharedSection::open(plat::utf8ToUtf16(name)).valid()) break;
  }
  return name;
}

// Owner objects of this process whose host may still run. The hosts of one owner
// process share one cache folder, so it goes only with the last of them.
std::atomic<int> liveOwners{0};

// Removes the cache folder that hosts keep under this process's id
// (<user temp>/ZARV-TV-Cache-<pid>): the hosts leave it for the next host of the same
// owner, so only the owner knows when it is no longer needed. Only a real folder of
// this user goes, and links inside it are removed, never followed.
void removeCacheFolder() {
  const std::string pid = std::to_string(plat::currentProcessId());
  std::u16string name = tv::CACHE_FOLDER_PREFIX;
  name.append(pid.begin(), pid.end());
  plat::removePrivateDirectoryTree(plat::joinPath(plat::userTempDirectory(), name));
}

// The places where a host may lie when the owner names none, most likely first. Empty
// when this module's own path is unknown.
std::vector<std::filesystem::path> hostCandidates() {
  // An object of this file's own: a program that also has functions of these names
  // cannot stand in for it, as it could for an exported function.
  static const char anchor = 0;
  const std::u16string self = plat::modulePathOf(&anchor);
  if (self.empty()) return {};
  std::vector<std::filesystem::path> candidates;
  // A path the system's text conversion cannot take (bytes that are not UTF-8, say)
  // leaves no candidate rather than an exception across the C interface.
  try {
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    const std::string_view hostDir = TV_OWNER_HOST_DIR;
    if (!hostDir.empty()) {
      candidates.push_back(
          (folder / std::u8string(hostDir.begin(), hostDir.end()) / TV_OWNER_HOST_FILE_NAME)
              .lexically_normal());
    }
    candidates.push_back(folder / TV_OWNER_HOST_FILE_NAME);
  } catch (const std::exception&) {
    candidates.clear();
  }
  return candidates;
}

std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The host writes its event log into its own folder under this name.
constexpr char EVENT_LOG_NAME[] = "zarv-tv-host.log";

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

constexpr char LOAD_FAILED_REASON[] = "the page or a part of it did not load";

// What one event of the host's log tells this owner: why the player failed, and
// whether the video has played to its end.
void applyLogEvent(tv_owner* owner, std::string_view text) {
  constexpr std::string_view ERROR_PREFIX = "ZARVTV_ERROR:";
  if (text == "navigate requested") {
    owner->failureReason.clear();
    owner->haveLoadError = false;
    owner->videoEnded = false;
  } else if (text.starts_with(ERROR_PREFIX)) {
    owner->failureReason = text.substr(ERROR_PREFIX.size());
    if (owner->failureReason.empty()) owner->failureReason = "the page reported an error";
    owner->haveLoadError = false;
    owner->videoEnded = false;
  } else if (text == "frame load failed") {
    owner->failureReason = LOAD_FAILED_REASON;
    owner->haveLoadError = false;
  } else if (const std::optional<tv::LoadErrorEvent> detail = tv::parseLoadErrorEvent(text)) {
    // "Net error" is what Chromium calls the codes CEF passes on.
    std::string reason = std::string(LOAD_FAILED_REASON) + ": ";
    if (!detail->text.empty()) reason += detail->text + ", ";
    reason += "net error " + std::to_string(detail->code);
    if (!detail->url.empty()) reason += ", at " + detail->url;
    owner->failureReason = reason;
    owner->haveLoadError = true;
    owner->loadErrorCode = detail->code;
    owner->loadErrorUrl = detail->url;
  } else if (text == "ZARVTV_ENDED") {
    owner->videoEnded = true;
  } else if (text == "ZARVTV_PLAYING") {
    owner->videoEnded = false;
  }
}

// Reads the lines the host has added to its event log since the last call and
// keeps the latest reason for a failure. A line is "<tick> <text>"; a line not yet
// finished is left for the next call.
void readNewLogLines(tv_owner* owner) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(owner->logPath, ec);
  if (ec) return;
  if (size < owner->logOffset) owner->logOffset = 0;  // a new log replaced the old one
  if (size == owner->logOffset) return;
  std::ifstream in(owner->logPath, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(owner->logOffset));
  std::string chunk(static_cast<size_t>(size - owner->logOffset), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  size_t lineStart = 0;
  for (size_t end = chunk.find('\n'); end != std::string::npos; end = chunk.find('\n', lineStart)) {
    std::string_view line(chunk.data() + lineStart, end - lineStart);
    lineStart = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    applyLogEvent(owner, line.substr(space + 1));
  }
  owner->logOffset += lineStart;
}

template <typename T>
std::atomic_ref<T> field(T& value) {
  return std::atomic_ref<T>(value);
}

void writeRequest(tv::SharedFrameBlock* block, const char* id, size_t idBytes,
                  uint32_t startSeconds, int languageRo) {
  // The host reads videoId only in the pass that first sees the new requestSeq, so
  // every field of the request is in place before the number changes.
  char buffer[tv::VIDEO_ID_BYTES] = {};
  std::memcpy(buffer, id, idBytes < tv::VIDEO_ID_BYTES - 1 ? idBytes : tv::VIDEO_ID_BYTES - 1);
  std::memcpy(block->videoId, buffer, sizeof buffer);
  field(block->startSeconds).store(startSeconds, std::memory_order_relaxed);
  field(block->languageFlag).store(languageRo ? 1u : 0u, std::memory_order_relaxed);
  uint32_t seq = field(block->requestSeq).load(std::memory_order_relaxed);
  field(block->requestSeq).store(seq + 1, std::memory_order_release);
}

int clampVolume(int volume) { return volume < 0 ? 0 : (volume > 100 ? 100 : volume); }

bool pollExit(tv_owner* owner, uint32_t timeoutMs) {
  if (owner->ended) return true;
  int code = -1;
  if (owner->host.valid() && owner->host.wait(timeoutMs, &code)) {
    owner->ended = true;
    owner->exitCode = code;
  }
  return owner->ended;
}

tv_owner_result copyFrame(tv_owner* owner, uint8_t* dst, uint32_t* count) {
  auto result = owner->mutex.lock(OWNER_LOCK_TIMEOUT_MS);
  if (result != plat::NamedMutex::LockResult::Acquired &&
      result != plat::NamedMutex::LockResult::Abandoned) {
    return TV_OWNER_LOCK_FAILED;
  }
  // An abandoned mutex means the host died in the middle of a copy; the pixels may
  // be torn, but the mutex is ours and consistent again, so the copy goes ahead.
  std::memcpy(dst, owner->block->pixels, tv::FRAME_BYTES);
  uint32_t n = field(owner->block->frameCount).load(std::memory_order_acquire);
  owner->mutex.unlock();
  if (count != nullptr) *count = n;
  return TV_OWNER_OK;
}

}  // namespace

extern "C" {

uint32_t tv_owner_version(void) { return TV_OWNER_VERSION; }

tv_owner_result tv_owner_check_version(uint32_t version, size_t configSize, char* err,
                                       size_t errlen) {
  setError(err, errlen, "%s", "");
  const uint32_t major = version / 10000, minor = version / 100 % 100;
  if (major != TV_OWNER_VERSION_MAJOR || minor > TV_OWNER_VERSION_MINOR) {
    setError(err, errlen,
             "The owner library is version %d.%d.%d, which cannot serve a caller written for "
             "version %u.%u.%u.",
             TV_OWNER_VERSION_MAJOR, TV_OWNER_VERSION_MINOR, TV_OWNER_VERSION_PATCH, major, minor,
             version % 100);
    return TV_OWNER_VERSION_MISMATCH;
  }
  if (configSize != sizeof(tv_owner_config)) {
    setError(err, errlen,
             "The caller takes tv_owner_config to be %zu bytes, but the owner library version "
             "%d.%d.%d has %zu.",
             configSize, TV_OWNER_VERSION_MAJOR, TV_OWNER_VERSION_MINOR, TV_OWNER_VERSION_PATCH,
             sizeof(tv_owner_config));
    return TV_OWNER_VERSION_MISMATCH;
  }
  return TV_OWNER_OK;
}

int tv_owner_find_host(char* path, size_t pathlen, char* err, size_t errlen) {
  setError(path, pathlen, "%s", "");
  setError(err, errlen, "%s", "");
  const std::vector<std::filesystem::path> candidates = hostCandidates();
  if (candidates.empty()) {
    setError(err, errlen,
             "No host was found: the owner library cannot tell which folder it was loaded from "
             "to look for one.");
    return 0;
  }
  std::string tried;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      const std::string found = utf8Of(candidate);
      if (found.size() >= pathlen) {
        setError(err, errlen, "The host's path is longer than the %zu bytes given for it.",
                 pathlen);
        return 0;
      }
      setError(path, pathlen, "%s", found.c_str());
      return 1;
    }
    tried += tried.empty() ? "" : (&candidate == &candidates.back() ? " nor " : ", ");
    tried += utf8Of(candidate);
  }
  setError(err, errlen, "No host was found: %s%s %s.", candidates.size() > 1 ? "neither " : "",
           tried.c_str(), candidates.size() > 1 ? "exists" : "does not exist");
  return 0;
}

void tv_owner_config_init(tv_owner_config* config) {
  if (config == nullptr) return;
  std::memset(config, 0, sizeof *config);
  config->volume = 100;
}

int tv_owner_is_valid_video_id(const char* id) {
  if (id == nullptr) return 0;
  for (int i = 0; i < TV_OWNER_VIDEO_ID_LENGTH; ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return 0;  // also stops at a NUL before the 11th byte
  }
  return id[TV_OWNER_VIDEO_ID_LENGTH] == '\0' ? 1 : 0;
}

tv_owner_t* tv_owner_create(const tv_owner_config* config, char* err, size_t errlen) {
  setError(err, errlen, "%s", "");
  if (config == nullptr) {
    setError(err, errlen, "No config was given.");
    return nullptr;
  }
  const bool hasVideo = config->video_id != nullptr && config->video_id[0] != '\0';
  if (hasVideo && !tv_owner_is_valid_video_id(config->video_id)) {
    setError(err, errlen,
             "The video id \"%.40s\" is not valid: it must be exactly 11 characters of "
             "A-Z, a-z, 0-9, \"_\" and \"-\".",
             config->video_id);
    return nullptr;
  }
  std::string mappingName = config->mapping_name ? config->mapping_name : freshName("frame");
  std::string mutexName = config->mutex_name ? config->mutex_name : freshName("mutex");
  const bool wantsAudio = config->audio != 0;
  std::string audioName =
      !wantsAudio ? std::string() : (config->audio_name ? config->audio_name : freshName("audio"));
  for (const auto* named : {&mappingName, &mutexName, &audioName}) {
    if (named == &audioName && !wantsAudio) continue;
    std::string problem = nameProblem(named->c_str());
    if (!problem.empty()) {
      setError(err, errlen, "The %s name \"%.60s\" cannot be used: it %s.",
               named == &mappingName ? "section" : (named == &mutexName ? "mutex" : "audio block"),
               named->c_str(), problem.c_str());
      return nullptr;
    }
  }
  if (mappingName == mutexName) {
    setError(err, errlen,
             "The section and the mutex need two different names, not \"%.60s\" twice.",
             mappingName.c_str());
    return nullptr;
  }
  if (wantsAudio && (audioName == mappingName || audioName == mutexName)) {
    setError(err, errlen,
             "The audio block needs a name of its own, not \"%.60s\", which is in use here.",
             audioName.c_str());
    return nullptr;
  }
  std::vector<std::string> env;
  if (config->host_env != nullptr) {
    for (const char* const* e = config->host_env; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr || eq == *e) {
        setError(err, errlen, "The environment entry \"%.60s\" is not of the form NAME=value.", *e);
        return nullptr;
      }
      env.emplace_back(*e);
    }
  }
  int volume = clampVolume(config->volume);
  if (volume != config->volume) {
    warn(*config, "The volume " + std::to_string(config->volume) + " is outside 0..100; " +
                      std::to_string(volume) + " is used instead.");
  }

  std::string hostPath;
  if (config->host_path != nullptr) {
    hostPath = config->host_path;
    if (hostPath.empty()) {
      setError(err, errlen,
               "The host path is empty: give the host's full path, or none for the installed "
               "host.");
      return nullptr;
    }
    const std::string problem = plat::programProblem(plat::utf8ToUtf16(hostPath));
    if (!problem.empty()) {
      setError(err, errlen, "The host \"%.200s\" could not be started: it %s.", hostPath.c_str(),
               problem.c_str());
      return nullptr;
    }
  } else {
    std::vector<char> found(4096);
    if (!tv_owner_find_host(found.data(), found.size(), err, errlen)) return nullptr;
    hostPath = found.data();
  }

  // What ended owners left behind goes before this owner adds its own. A leftover
  // folder that something still holds a file of (a virus scanner, say) is tried once
  // and left to a later sweep: the start does not wait for it.
  for (const tv::owner::Leftover& leftover : tv::owner::findLeftovers()) {
    tv::owner::removeLeftover(leftover, 0);
  }

  auto* owner = new (std::nothrow) tv_owner;
  if (owner == nullptr) {
    setError(err, errlen, "Out of memory.");
    return nullptr;
  }
  owner->mappingName = mappingName;
  owner->mutexName = mutexName;
  owner->logPath = pathFromUtf8(hostPath).parent_path() / EVENT_LOG_NAME;
  {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(owner->logPath, ec);
    owner->logOffset = ec ? 0 : size;
  }
  owner->closeTimeoutMs =
      config->close_timeout_ms ? config->close_timeout_ms : DEFAULT_CLOSE_TIMEOUT_MS;

  // Everything created from here on is removed again by the destructors of the
  // section and the mutex, so every failure below simply deletes the owner.
  owner->section = plat::SharedSection::create(plat::utf8ToUtf16(mappingName), tv::BLOCK_BYTES);
  if (!owner->section.valid()) {
    const std::string why = plat::creationFailureReason(plat::utf8ToUtf16(mappingName));
    setError(err, errlen, "The shared section \"%.60s\" could not be created.%s%s",
             mappingName.c_str(), why.empty() ? "" : " ", why.c_str());
    delete owner;
    return nullptr;
  }
  if (!owner->section.createdHere()) {
    setError(err, errlen,
             "A shared section named \"%.60s\" already exists; another owner may be using it.",
             mappingName.c_str());
    delete owner;
    return nullptr;
  }
  owner->block = static_cast<tv::SharedFrameBlock*>(owner->section.map(tv::BLOCK_BYTES));
  if (owner->block == nullptr) {
    setError(err, errlen, "The shared section \"%.60s\" could not be mapped.", mappingName.c_str());
    delete owner;
    return nullptr;
  }
  tv::SharedFrameBlock* block = owner->block;
  std::memcpy(block->magic, "ZTV5", 4);
  block->ownerPid = plat::currentProcessId();
  block->width = tv::FRAME_WIDTH;
  block->height = tv::FRAME_HEIGHT;
  block->volume = volume;
  block->muted = config->muted ? 1u : 0u;
  block->languageFlag = config->language_ro ? 1u : 0u;
  block->startSeconds = config->start_seconds;
  if (hasVideo) std::memcpy(block->videoId, config->video_id, TV_OWNER_VIDEO_ID_LENGTH);

  // The library's names are short enough for a wake-up on every system; should the
  // system still refuse one, frames are polled for.
  owner->wake = plat::FrameWake::open(plat::utf8ToUtf16(mappingName), &block->frameCount);

  owner->mutex = plat::NamedMutex::openOrCreate(plat::utf8ToUtf16(mutexName), true);
  if (!owner->mutex.valid()) {
    const std::string why = plat::creationFailureReason(plat::utf8ToUtf16(mutexName));
    setError(err, errlen, "The frame mutex \"%.60s\" could not be created.%s%s", mutexName.c_str(),
             why.empty() ? "" : " ", why.c_str());
    delete owner;
    return nullptr;
  }
  if (!owner->mutex.createdHere()) {
    setError(err, errlen, "A mutex named \"%.60s\" already exists; another owner may be using it.",
             mutexName.c_str());
    delete owner;
    return nullptr;
  }

  if (wantsAudio) {
    owner->audioName = audioName;
    owner->audioSection =
        plat::SharedSection::create(plat::utf8ToUtf16(audioName), tv::AUDIO_BLOCK_BYTES);
    if (!owner->audioSection.valid() || !owner->audioSection.createdHere()) {
      setError(err, errlen,
               owner->audioSection.valid()
                   ? "A shared section named \"%.60s\" already exists; another owner may be "
                     "using it."
                   : "The audio block \"%.60s\" could not be created.",
               audioName.c_str());
      delete owner;
      return nullptr;
    }
    owner->audio = static_cast<tv::AudioBlock*>(owner->audioSection.map(tv::AUDIO_BLOCK_BYTES));
    if (owner->audio == nullptr) {
      setError(err, errlen, "The audio block \"%.60s\" could not be mapped.", audioName.c_str());
      delete owner;
      return nullptr;
    }
    std::memcpy(owner->audio->magic, "ZTA1", 4);
    field(owner->audio->version).store(tv::AUDIO_BLOCK_VERSION, std::memory_order_release);
    owner->audioReader = tv::AudioRingReader(owner->audio);
  }

  std::vector<std::u16string> args = {plat::utf8ToUtf16("--mapping=" + mappingName),
                                      plat::utf8ToUtf16("--mutex=" + mutexName)};
  if (wantsAudio) args.push_back(plat::utf8ToUtf16("--audio=" + audioName));
  // A group of its own keeps a terminal's Ctrl-C, meant for the owner, away from the
  // host: the owner decides how the host ends, and an owner that dies of it still
  // leaves the host to close in order when it sees the owner gone.
  owner->host = plat::ChildProcess::start(plat::utf8ToUtf16(hostPath), args, {}, env,
                                          plat::ChildProcess::Group::OwnGroup);
  if (!owner->host.valid()) {
    setError(err, errlen, "The host \"%.200s\" could not be started.", hostPath.c_str());
    delete owner;
    return nullptr;
  }
  liveOwners.fetch_add(1);
  return owner;
}

void tv_owner_destroy(tv_owner_t* owner) {
  if (owner == nullptr) return;
  if (!pollExit(owner, 0)) {
    tv_owner_request_close(owner);
    if (!pollExit(owner, owner->closeTimeoutMs)) {
      owner->host.kill();
      pollExit(owner, 5000);
    }
  }
  // The section's and the mutex's destructors remove the names created here.
  delete owner;
  if (liveOwners.fetch_sub(1) == 1) removeCacheFolder();
}

tv_owner_result tv_owner_request_video(tv_owner_t* owner, const char* id, uint32_t startSeconds,
                                       int languageRo) {
  if (owner == nullptr) return TV_OWNER_INVALID_ARGUMENT;
  if (!tv_owner_is_valid_video_id(id)) return TV_OWNER_INVALID_VIDEO_ID;
  writeRequest(owner->block, id, TV_OWNER_VIDEO_ID_LENGTH, startSeconds, languageRo);
  return TV_OWNER_OK;
}

tv_owner_result tv_owner_request_raw(tv_owner_t* owner, const char* id, uint32_t startSeconds,
                                     int languageRo) {
  if (owner == nullptr || id == nullptr) return TV_OWNER_INVALID_ARGUMENT;
  writeRequest(owner->block, id, strnlen(id, tv::VIDEO_ID_BYTES - 1), startSeconds, languageRo);
  return TV_OWNER_OK;
}

tv_owner_result tv_owner_set_volume(tv_owner_t* owner, int volume) {
  if (owner == nullptr) return TV_OWNER_INVALID_ARGUMENT;
  int v = clampVolume(volume);
  field(owner->block->volume).store(v, std::memory_order_relaxed);
  return v == volume ? TV_OWNER_OK : TV_OWNER_CLAMPED;
}

void tv_owner_set_muted(tv_owner_t* owner, int muted) {
  if (owner == nullptr) return;
  field(owner->block->muted).store(muted ? 1u : 0u, std::memory_order_relaxed);
}

int tv_owner_player_state(const tv_owner_t* owner) {
  if (owner == nullptr) return TV_PLAYER_IDLE;
  return field(owner->block->playerState).load(std::memory_order_relaxed);
}

uint32_t tv_owner_frame_count(const tv_owner_t* owner) {
  if (owner == nullptr) return 0;
  return field(owner->block->frameCount).load(std::memory_order_acquire);
}

tv_owner_result tv_owner_wait_frame(tv_owner_t* owner, uint32_t lastCount, uint32_t timeoutMs,
                                    uint8_t* dst, size_t dstLen, uint32_t* count) {
  if (owner == nullptr || dst == nullptr || dstLen < tv::FRAME_BYTES)
    return TV_OWNER_INVALID_ARGUMENT;
  const uint32_t start = plat::tickCount();
  uint32_t lastExitCheck = start;
  for (;;) {
    if (tv_owner_frame_count(owner) != lastCount) return copyFrame(owner, dst, count);
    uint32_t now = plat::tickCount();
    if (now - lastExitCheck >= EXIT_CHECK_MS) {
      lastExitCheck = now;
      if (pollExit(owner, 0)) {
        // A frame that arrived just before the end still counts.
        if (tv_owner_frame_count(owner) != lastCount) return copyFrame(owner, dst, count);
        return TV_OWNER_HOST_ENDED;
      }
    }
    const uint32_t waited = now - start;
    if (waited >= timeoutMs) return TV_OWNER_TIMEOUT;
    // The host wakes us after each frame. A host that dies wakes nobody, so the sleep
    // is cut into slices between which its end is looked for.
    const uint32_t slice = std::min(timeoutMs - waited, EXIT_CHECK_MS);
    owner->wake.sleepWhile(lastCount, slice);
  }
}

tv_owner_result tv_owner_wait_frame_count(tv_owner_t* owner, uint32_t lastCount, uint32_t timeoutMs,
                                          uint32_t* count) {
  if (owner == nullptr) return TV_OWNER_INVALID_ARGUMENT;
  const uint32_t start = plat::tickCount();
  for (;;) {
    const uint32_t now = tv_owner_frame_count(owner);
    if (now != lastCount) {
      if (count != nullptr) *count = now;
      return TV_OWNER_OK;
    }
    const uint32_t waited = plat::tickCount() - start;
    if (waited >= timeoutMs) {
      if (count != nullptr) *count = now;
      return TV_OWNER_TIMEOUT;
    }
    owner->wake.sleepWhile(lastCount, timeoutMs - waited);
  }
}

tv_owner_result tv_owner_copy_frame(tv_owner_t* owner, uint8_t* dst, size_t dstLen,
                                    uint32_t* count) {
  if (owner == nullptr || dst == nullptr || dstLen < tv::FRAME_BYTES)
    return TV_OWNER_INVALID_ARGUMENT;
  return copyFrame(owner, dst, count);
}

void tv_owner_request_close(tv_owner_t* owner) {
  if (owner == nullptr) return;
  field(owner->block->closeRequested).store(1u, std::memory_order_release);
}

int tv_owner_wait_exit(tv_owner_t* owner, uint32_t timeoutMs, int* exitCode) {
  if (owner == nullptr) return 0;
  if (!pollExit(owner, timeoutMs)) return 0;
  if (exitCode != nullptr) *exitCode = owner->exitCode;
  return 1;
}

int tv_owner_failure_reason(tv_owner_t* owner, char* buf, size_t len) {
  if (buf != nullptr && len > 0) buf[0] = '\0';
  if (owner == nullptr) return 0;
  readNewLogLines(owner);
  if (owner->failureReason.empty()) return 0;
  setError(buf, len, "%s", owner->failureReason.c_str());
  return 1;
}

int tv_owner_load_error(tv_owner_t* owner, int* errorCode, char* url, size_t urlLen) {
  if (url != nullptr && urlLen > 0) url[0] = '\0';
  if (owner == nullptr) return 0;
  readNewLogLines(owner);
  if (!owner->haveLoadError) return 0;
  if (errorCode != nullptr) *errorCode = owner->loadErrorCode;
  setError(url, urlLen, "%s", owner->loadErrorUrl.c_str());
  return 1;
}

int tv_owner_video_ended(tv_owner_t* owner) {
  if (owner == nullptr) return 0;
  readNewLogLines(owner);
  return owner->videoEnded ? 1 : 0;
}

int tv_owner_clean(int dryRun, tv_owner_leftover_callback found, void* context) {
  std::vector<tv::owner::Leftover> leftovers = tv::owner::findLeftovers();
  std::vector<bool> removed(leftovers.size(), false);
  bool anyFailed = false;
  for (size_t i = 0; i < leftovers.size() && !dryRun; ++i) {
    removed[i] = tv::owner::removeLeftover(leftovers[i]);
    anyFailed = anyFailed || !removed[i];
  }
  // Every owner that starts sweeps too, so another sweep may have taken a leftover
  // between the look and the removal: what a second look no longer finds is gone,
  // and is no leftover this call failed to remove.
  std::vector<tv::owner::Leftover> secondLook;
  if (anyFailed) secondLook = tv::owner::findLeftovers();
  const std::vector<tv::owner::SweptLeftover> report =
      tv::owner::sweepReport(std::move(leftovers), removed, anyFailed ? &secondLook : nullptr);
  for (const tv::owner::SweptLeftover& swept : report) {
    if (found == nullptr) break;
    found(context, swept.leftover.kind, swept.leftover.name.c_str(), swept.leftover.ownerPid,
          swept.removed ? 1 : 0);
  }
  return static_cast<int>(report.size());
}

uint32_t tv_owner_host_pid(const tv_owner_t* owner) {
  return owner != nullptr && owner->host.valid() ? owner->host.pid() : 0;
}

const char* tv_owner_mapping_name(const tv_owner_t* owner) {
  return owner != nullptr ? owner->mappingName.c_str() : "";
}

const char* tv_owner_mutex_name(const tv_owner_t* owner) {
  return owner != nullptr ? owner->mutexName.c_str() : "";
}

const char* tv_owner_audio_name(const tv_owner_t* owner) {
  return owner != nullptr ? owner->audioName.c_str() : "";
}

tv_owner_result tv_owner_read_audio(tv_owner_t* owner, float* dst, size_t maxFrames,
                                    tv_owner_audio_info* info) {
  if (info != nullptr) std::memset(info, 0, sizeof *info);
  if (owner == nullptr || (dst == nullptr && maxFrames > 0)) return TV_OWNER_INVALID_ARGUMENT;
  if (owner->audio == nullptr) return TV_OWNER_NO_AUDIO;
  const tv::AudioRead r = owner->audioReader.read(dst, maxFrames);
  if (info != nullptr) {
    const tv::AudioBlock& block = *owner->audio;
    info->frames = r.frames;
    info->sample_rate = r.sampleRate;
    info->channels = r.channels;
    info->time_us = r.timeUs;
    info->position = r.frames > 0 ? r.firstFrame : owner->audioReader.position();
    info->frames_lost = r.lost;
    info->state = static_cast<int>(r.stream.state);
    info->host_writes =
        field(const_cast<uint32_t&>(block.hostPid)).load(std::memory_order_acquire) != 0;
    info->packets_dropped =
        field(const_cast<uint32_t&>(block.packetsDropped)).load(std::memory_order_relaxed);
    info->stream_errors =
        field(const_cast<uint32_t&>(block.streamErrors)).load(std::memory_order_relaxed);
  }
  return TV_OWNER_OK;
}

int64_t tv_owner_clock_us(void) { return plat::monotonicMicroseconds(); }

const char* tv_owner_state_name(int state) {
  switch (state) {
    case TV_PLAYER_IDLE:
      return "Idle";
    case TV_PLAYER_NAVIGATING:
      return "Navigating";
    case TV_PLAYER_LOADED:
      return "Loaded";
    case TV_PLAYER_FAILED:
      return "Failed";
    case TV_PLAYER_PLAYING:
      return "Playing";
    default:
      return "unknown";
  }
}

const char* tv_owner_exit_code_name(int code) {
  switch (code) {
    case TV_HOST_SUCCESS:
      return "Success";
    case TV_HOST_ENGINE_LOAD_FAILED:
      return "EngineLoadFailed";
    case TV_HOST_ENGINE_ENTRY_MISSING:
      return "EngineEntryMissing";
    case TV_HOST_NAMES_MISSING:
      return "NamesMissing";
    case TV_HOST_MAPPING_OPEN_FAILED:
      return "MappingOpenFailed";
    case TV_HOST_VIEW_MAP_FAILED:
      return "ViewMapFailed";
    case TV_HOST_BLOCK_INVALID:
      return "BlockInvalid";
    case TV_HOST_MUTEX_OR_OWNER_OPEN_FAILED:
      return "MutexOrOwnerOpenFailed";
    case TV_HOST_ENGINE_INIT_FAILED:
      return "EngineInitFailed";
    case TV_HOST_BROWSER_CREATE_FAILED:
      return "BrowserCreateFailed";
    default:
      return "unknown";
  }
}

const char* tv_owner_exit_code_text(int code) {
  switch (code) {
    case TV_HOST_SUCCESS:
      return "The host closed in order.";
    case TV_HOST_ENGINE_LOAD_FAILED:
      return "The host could not load the engine library (libcef) from its own folder.";
    case TV_HOST_ENGINE_ENTRY_MISSING:
      return "The engine library beside the host lacks an entry point the host needs.";
    case TV_HOST_NAMES_MISSING:
      return "The host was started without a section name or a mutex name.";
    case TV_HOST_MAPPING_OPEN_FAILED:
      return "The host could not open the shared section by its name.";
    case TV_HOST_VIEW_MAP_FAILED:
      return "The host could not map the shared section; it is too short.";
    case TV_HOST_BLOCK_INVALID:
      return "The host found a bad header in the shared section (magic, width or height).";
    case TV_HOST_MUTEX_OR_OWNER_OPEN_FAILED:
      return "The host could not open the frame mutex or watch the owner process.";
    case TV_HOST_ENGINE_INIT_FAILED:
      return "The browser engine failed to start (is Chromium installed and working?).";
    case TV_HOST_BROWSER_CREATE_FAILED:
      return "The browser engine could not create the browser.";
    default:
      break;
  }
  // A host that did not end on its own: a signal on POSIX systems (128 + its
  // number), and on Windows the status of the exception or of the loader's failure
  // that ended it. The two never meet: Windows' statuses are negative as an int.
  switch (static_cast<uint32_t>(code)) {
    case 128 + 4:
      return "The host stopped on an illegal instruction (SIGILL): a failed check in the "
             "engine, as a rule, or a crash.";
    case 128 + 5:
      return "The host stopped on a breakpoint (SIGTRAP): a failed check in the engine, as a "
             "rule.";
    case 128 + 6:
      return "The host aborted (SIGABRT) on a fatal error of its own or of the engine.";
    case 128 + 7:
      return "The host crashed (SIGBUS): memory it had mapped went away, as a rule.";
    case 128 + 9:
      return "The host was ended at once (SIGKILL, or its owner's forced end on Windows) and "
             "removed nothing.";
    case 128 + 11:
      return "The host crashed (SIGSEGV): it used memory it may not.";
    case 0xC0000005u:
      return "The host crashed: it used memory it may not (0xC0000005, access violation).";
    case 0xC00000FDu:
      return "The host crashed on a stack overflow (0xC00000FD).";
    case 0xC000001Du:
      return "The host stopped on an illegal instruction (0xC000001D): a failed check in the "
             "engine, as a rule, or a crash.";
    case 0x80000003u:
      return "The host stopped on a breakpoint (0x80000003): a failed check in the engine, as a "
             "rule.";
    case 0xC0000409u:
      return "The host ended itself at once on a fault it found (0xC0000409, fail fast).";
    case 0xC0000017u:
    case 0xE0000008u:  // the exception Chromium raises when an allocation fails
      return "The host ran out of memory.";
    case 0xC0000135u:
      return "Windows could not start the host: a DLL it needs was not found (0xC0000135).";
    case 0xC0000139u:
      return "Windows could not start the host: a DLL it needs lacks a function it uses "
             "(0xC0000139); the DLL is of another version.";
    case 0xC000007Bu:
      return "Windows could not start the host: a DLL it needs is not a 64-bit Windows DLL "
             "(0xC000007B).";
    case 0xC0000142u:
      return "Windows could not start the host: a DLL it needs failed to start (0xC0000142).";
    case 0xC000013Au:
      return "The host was ended by Ctrl-C or Ctrl-Break in its console (0xC000013A).";
    default:
      return code > 128 && code < 128 + 65
                 ? "The host was ended by a signal."
                 : "The host ended with an exit code it does not document.";
  }
}

}  // extern "C"
