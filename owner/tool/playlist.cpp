/*
 * Turns playlist text into entries to play and a list of problems, one for each rejected line.
 * readPlaylist loads the whole file and hands it to parsePlaylist, which cuts it into lines,
 * splits these into words and checks the id, the word count and the start in that order. Bad lines
 * do not make readPlaylist fail; the caller finds them in the problems. The words are views into
 * the text, but ids are copied, so the result outlives it.
 */
#include "playlist.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tv_owner.h"

namespace tvowner {

namespace {

// The carriage return counts as space because the file is read in binary and cut at line feeds
// only.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    // Trailing space leaves an empty word at the end of the line, which this test drops.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseSeconds(std::string_view text, uint32_t* out) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. 4294967296 passes
  // here and fails the range check below.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

Playlist parsePlaylist(std::string_view text) {
  Playlist playlist;
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a line feed, end is npos and substr takes the rest, so an unterminated last line
    // counts too.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before anything is skipped, so blank and comment lines keep the reported numbers
    // true to the file.
    ++lineNumber;
    const std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].starts_with("#")) continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    const std::string id(w[0]);
    PlaylistEntry entry;
    if (!tv_owner_is_valid_video_id(id.c_str())) {
      playlist.problems.push_back(where + "\"" + id.substr(0, 40) +
                                  "\" is not a video id (exactly 11 of A-Z a-z 0-9 _ -); skipped.");
    } else if (w.size() > 2) {
      playlist.problems.push_back(where + "more than an id and a start second; skipped.");
    } else if (w.size() == 2 && !parseSeconds(w[1], &entry.start)) {
      playlist.problems.push_back(where + "the start \"" + std::string(w[1].substr(0, 20)) +
                                  "\" is not a whole number of seconds up to 4294967295; skipped.");
    } else {
      entry.id = id;
      playlist.entries.push_back(entry);
    }
  }
  return playlist;
}

bool readPlaylist(const std::string& path, Playlist* out, std::string* problem) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) {
    *problem = "the playlist \"" + path + "\" cannot be read.";
    return false;
  }
  std::stringstream text;
  // An empty file gives empty text, and so an empty playlist and success.
  text << in.rdbuf();
  *out = parsePlaylist(text.str());
  return true;
}

}  // namespace tvowner
