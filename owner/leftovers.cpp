/*
 * Looks for what ended owners left and removes it, in separate steps: findLeftovers only looks,
 * and removeLeftover acts on one result at a time. Sections and mutex objects are told apart by
 * their size and first bytes, cache folders by their name, and a pid found either way counts only
 * once its process has ended. objectName and pidOfObjectName write and read the same format, so a
 * change to one needs the same change in the other. sweepReport then settles what to tell when
 * another sweep ran at the same time. Nothing is remembered between calls.
 */
#include "leftovers.h"

#include <charconv>
#include <cstring>

#include "block/shared_frame_block.h"
#include "engine/engine_config.h"
#include "platform/platform.h"
#include "tv_owner.h"

namespace plat = tv::platform;

namespace tv::owner {

namespace {

constexpr std::string_view NAME_PREFIX = "zarv-tv-";
constexpr char MUTEX_MARKER[] = "ZTVM";
constexpr uint32_t MUTEX_VERSION = 1;
constexpr uint64_t MUTEX_OBJECT_BYTES = 64;
// Enough of an object to tell a block (magic, ownerPid) and a mutex object (marker,
// version) by their first bytes.
constexpr size_t HEAD_BYTES = 8;

// Needs four bytes from `at` on; findObjects skips shorter heads before it calls this. The bytes
// 01 02 00 00 give 0x0201, which is 513, whatever the machine's own byte order.
uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Decimal digits only, no sign, no leading "+", and within 32 bits.
std::optional<uint32_t> parsePid(std::string_view digits) {
  uint32_t pid = 0;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // from_chars stops at the first non-digit without an error, so "12x" would pass as 12 if the end
  // were not compared. 4294967296 fails through the error code instead.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// The owner pid of a cache folder's name, ZARV-TV-Cache-<pid> or
// ZARV-TV-Cache-<pid>-<suffix> (a host's private folder), or nothing.
std::optional<uint32_t> pidOfCacheFolderName(std::string_view name) {
  const std::string prefix = plat::utf16ToUtf8(tv::CACHE_FOLDER_PREFIX);
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  // Only the first dash splits. "12" and "12-a7" both give 12, while "12-" fails on its empty
  // suffix and "12-a-b" on the second dash, which is no letter or digit.
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view suffix = rest.substr(dash + 1);
    if (suffix.empty()) return std::nullopt;
    for (char c : suffix) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum) return std::nullopt;
    }
    rest = rest.substr(0, dash);
  }
  return parsePid(rest);
}

void findObjects(std::vector<Leftover>* found) {
  std::vector<plat::LingeringObject> candidates;
  std::vector<Leftover> leftovers;
  for (plat::LingeringObject& object : plat::lingeringObjects(HEAD_BYTES)) {
    if (object.head.size() < HEAD_BYTES) continue;
    const std::string name = plat::utf16ToUtf8(object.name);
    const std::optional<uint32_t> namePid = pidOfObjectName(name);
    Leftover leftover;
    leftover.where = object.name;
    leftover.name = name;
    if (object.size >= tv::BLOCK_BYTES && std::memcmp(object.head.data(), "ZTV5", 4) == 0) {
      leftover.kind = TV_OWNER_LEFTOVER_SECTION;
      leftover.ownerPid = readLe32(object.head, 4);
      if (!plat::processHasEnded(leftover.ownerPid)) continue;
      // Two pids can speak for a section, the one in its block and the one in its name. Either one
      // still running keeps it.
      if (namePid && !plat::processHasEnded(*namePid)) continue;
    } else if (object.size == MUTEX_OBJECT_BYTES) {
      const bool complete = std::memcmp(object.head.data(), MUTEX_MARKER, 4) == 0 &&
                            readLe32(object.head, 4) == MUTEX_VERSION;
      // A creator that died before it published the marker leaves zeros; only a name
      // the library made says that such an object is a mutex object at all.
      const bool unfinished = readLe32(object.head, 0) == 0 && namePid.has_value();
      if (!complete && !unfinished) continue;
      leftover.kind = TV_OWNER_LEFTOVER_MUTEX;
      // The name is the only source of a mutex object's pid here. Under another name ownerPid
      // stays 0, and the check for use below alone decides.
      if (namePid) {
        if (!plat::processHasEnded(*namePid)) continue;
        leftover.ownerPid = *namePid;
      }
    } else {
      continue;
    }
    // Both lists grow together, so an index means the same object in each; the loop at the end
    // relies on that. The names were copied into the leftover before this move.
    candidates.push_back(std::move(object));
    leftovers.push_back(std::move(leftover));
  }
  // Whether another process uses an object costs a look at every process, so it is
  // asked only for what is left.
  plat::markObjectsInUse(candidates);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].inUse) found->push_back(std::move(leftovers[i]));
  }
}

void findFolders(std::vector<Leftover>* found) {
  const std::u16string temp = plat::userTempDirectory();
  if (temp.empty()) return;
  // Folders only, never what a link there points to.
  for (const std::u16string& name : plat::subfolderNames(temp)) {
    const std::optional<uint32_t> pid = pidOfCacheFolderName(plat::utf16ToUtf8(name));
    if (!pid) continue;
    const std::u16string path = plat::joinPath(temp, name);
    if (!plat::isUsablePrivateDirectory(path) || !plat::processHasEnded(*pid) ||
        plat::FolderClaim::isHeld(path)) {
      continue;
    }
    found->push_back({TV_OWNER_LEFTOVER_FOLDER, path, plat::utf16ToUtf8(path), *pid});
  }
}

}  // namespace

std::string objectName(uint32_t pid, uint32_t number, std::string_view kind) {
  return std::string(NAME_PREFIX) + std::to_string(pid) + "-" + std::to_string(number) + "-" +
         std::string(kind);
}

// "zarv-tv-41-2-frame" gives 41. The number in the middle is parsed only to refuse names of
// another shape, and the kind is all that follows the second dash, so "41-2-frame-x" is no match.
std::optional<uint32_t> pidOfObjectName(std::string_view name) {
  if (!name.starts_with(NAME_PREFIX)) return std::nullopt;
  name.remove_prefix(NAME_PREFIX.size());
  const size_t first = name.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = name.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view kind = name.substr(second + 1);
  if (kind != "frame" && kind != "mutex") return std::nullopt;
  if (!parsePid(name.substr(first + 1, second - first - 1))) return std::nullopt;
  return parsePid(name.substr(0, first));
}

std::vector<Leftover> findLeftovers() {
  std::vector<Leftover> found;
  findObjects(&found);
  findFolders(&found);
  return found;
}

bool removeLeftover(const Leftover& leftover, uint32_t folderRetryMs) {
  switch (leftover.kind) {
    case TV_OWNER_LEFTOVER_SECTION:
      return plat::removeSection(leftover.where);
    case TV_OWNER_LEFTOVER_MUTEX:
      return plat::removeMutex(leftover.where);
    case TV_OWNER_LEFTOVER_FOLDER:
      return plat::removePrivateDirectoryTree(leftover.where, folderRetryMs);
    default:
      return false;
  }
}

std::vector<SweptLeftover> sweepReport(std::vector<Leftover> leftovers,
                                       const std::vector<bool>& removed,
                                       const std::vector<Leftover>* secondLook) {
  // Reads secondLook without a null check, so callers must test the pointer first, as the loop
  // below does.
  auto stillThere = [&](const Leftover& l) {
    for (const Leftover& s : *secondLook) {
      if (s.kind == l.kind && s.where == l.where) return true;
    }
    return false;
  };
  std::vector<SweptLeftover> report;
  report.reserve(leftovers.size());
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const bool went = i < removed.size() && removed[i];
    // With removed = {true, false, false} and a second look that finds only the third, the report
    // holds the first as gone and the third as not removed. The second is dropped. This test must
    // come before the move below, which empties the entry.
    if (!went && secondLook != nullptr && !stillThere(leftovers[i])) continue;
    report.push_back({std::move(leftovers[i]), went});
  }
  return report;
}

}  // namespace tv::owner
