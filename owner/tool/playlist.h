// A playlist file for tv-owner view: one video id and an optional start second per
// line, such as "dQw4w9WgXcQ 42".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvowner {

struct PlaylistEntry {
  std::string id;
  uint32_t start = 0;
};

struct Playlist {
  std::vector<PlaylistEntry> entries;
  // One sentence per line that was skipped, naming the line.
  std::vector<std::string> problems;
};

// Empty lines and lines whose first character other than a space is "#" are
// skipped silently; a line with an invalid id, a start that is not a whole number of
// seconds, or more than two words is reported and skipped.
Playlist parsePlaylist(std::string_view text);

// Reads and parses the file; returns false with one sentence when it cannot be read.
bool readPlaylist(const std::string& path, Playlist* out, std::string* problem);

}  // namespace tvowner
