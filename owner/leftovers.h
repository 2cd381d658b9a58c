// What owners that no longer run left behind: their shared sections, mutex objects
// and the hosts' cache folders named after them. An owner killed with SIGKILL removes
// nothing, and a host killed leaves its cache folder; this finds such leftovers of
// this user and removes them, never a running owner's nor another user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tv::owner {

// The names the library gives an owner's objects when the owner names none:
// "zarv-tv-<pid>-<number>-frame" and "zarv-tv-<pid>-<number>-mutex".
std::string objectName(uint32_t pid, uint32_t number, std::string_view kind);

// The pid in such a name, or nothing for any other name.
std::optional<uint32_t> pidOfObjectName(std::string_view name);

struct Leftover {
  int kind = 0;           // a tv_owner_leftover_kind
  std::u16string where;   // a section's or mutex's name, or a folder's full path
  std::string name;       // the same in UTF-8, to show
  uint32_t ownerPid = 0;  // 0 when nothing tells which owner it was
};

// What ended owners of this user left:
// - a section that holds a block ("ZTV5") whose ownerPid has ended (and the pid in its
//   name too, for a name the library made);
// - a mutex object (64 bytes, "ZTVM") of a library-made name whose pid has ended, or
//   of another name (which says no owner);
// - a cache folder ZARV-TV-Cache-<pid>[-suffix] in the user's temporary folder that
//   is a real folder of this user (never a link), whose pid has ended and that no
//   running host claims.
// A section or mutex object that a process other than this one still has open or
// mapped is never one: a host that outlives its owner by the seconds of its close,
// or a test that made a block for a dead pid on purpose, still uses it.
std::vector<Leftover> findLeftovers();

// Removes one leftover; false when it could not be removed. A folder in which a file
// is held open (Windows) is tried again for up to `folderRetryMs` milliseconds.
bool removeLeftover(const Leftover& leftover,
                    uint32_t folderRetryMs = platform::FOLDER_REMOVAL_RETRY_MS);

// What a sweep tells of `leftovers` once it tried to remove them (`removed`, one per
// leftover): every one, in order, with whether it went. `secondLook` is what a look
// after the removals found, taken when one failed: a leftover that could not be
// removed and that look no longer finds was taken by another sweep meanwhile, and is
// left out. Null (a dry run, or nothing failed) leaves nothing out.
struct SweptLeftover {
  Leftover leftover;
  bool removed = false;
};
std::vector<SweptLeftover> sweepReport(std::vector<Leftover> leftovers,
                                       const std::vector<bool>& removed,
                                       const std::vector<Leftover>* secondLook);

}  // namespace tv::owner
