// Where the viewer's window puts the frame and its text: shared by every window
// system, so that each window only draws what it is given.
#include <cstdint>
#include <string>
#include <vector>

#include "font.h"
#include "tv_owner.h"
#include "view.h"

namespace tvowner {

namespace {

// The margin of text from the window's edges.
constexpr int TEXT_MARGIN = 8;

size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The byte offset after the first `count` code points of `text`.
size_t bytesOf(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return at;
}

// How many characters of the viewer's font fit into `pixels`.
size_t columnsIn(int pixels) {
  const int columns = (pixels / TEXT_SCALE + 1) / GLYPH_ADVANCE;
  return columns > 1 ? static_cast<size_t>(columns) : 1;
}

}  // namespace

std::vector<std::string> wrapColumns(const std::string& text, size_t columns) {
  if (columns == 0) columns = 1;
  std::vector<std::string> lines;
  std::string line;
  size_t lineLength = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t wordStart = text.find_first_not_of(' ', at);
    if (wordStart == std::string::npos) break;
    const std::string spaces = text.substr(at, wordStart - at);
    const size_t wordEnd = std::min(text.find(' ', wordStart), text.size());
    std::string word = text.substr(wordStart, wordEnd - wordStart);
    size_t wordLength = codePoints(word);
    at = wordEnd;
    if (!line.empty() && lineLength + spaces.size() + wordLength > columns) {
      lines.push_back(line);
      line.clear();
      lineLength = 0;
    }
    if (!line.empty()) {
      line += spaces + word;
      lineLength += spaces.size() + wordLength;
      continue;
    }
    // A word longer than a line fills lines of its own.
    while (wordLength > columns) {
      const size_t cut = bytesOf(word, columns);
      lines.push_back(word.substr(0, cut));
      word.erase(0, cut);
      wordLength -= columns;
    }
    line = word;
    lineLength = wordLength;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

ViewLayout viewLayout(int width, int height, const ViewScene& scene) {
  ViewLayout layout;
  const std::vector<std::string> status =
      wrapColumns(scene.status, columnsIn(width - 2 * TEXT_MARGIN));
  int barHeight = STATUS_BAR_HEIGHT + static_cast<int>(status.size() - 1) * STATUS_LINE_STEP;
  if (barHeight > height) barHeight = height;
  const int areaHeight = height - barHeight;
  layout.area = {0, 0, width, areaHeight};
  ViewRect video{0, 0, width, areaHeight};
  if (static_cast<int64_t>(width) * TV_OWNER_FRAME_HEIGHT >
      static_cast<int64_t>(areaHeight) * TV_OWNER_FRAME_WIDTH) {
    video.w = areaHeight * TV_OWNER_FRAME_WIDTH / TV_OWNER_FRAME_HEIGHT;
  } else {
    video.h = width * TV_OWNER_FRAME_HEIGHT / TV_OWNER_FRAME_WIDTH;
  }
  video.x = (width - video.w) / 2;
  video.y = (areaHeight - video.h) / 2;
  layout.video = video;
  layout.bar = {0, areaHeight, width, barHeight};

  // The centred lines, each wrapped to the width and the whole block centred.
  std::vector<ViewText> centered;
  for (const ViewScene::Line& line : scene.centered) {
    for (std::string& part : wrapColumns(line.text, columnsIn(width - 2 * TEXT_MARGIN))) {
      centered.push_back({std::move(part), 0, 0, line.color});
    }
  }
  const int top = (areaHeight - static_cast<int>(centered.size()) * CENTER_LINE_HEIGHT) / 2;
  for (size_t row = 0; row < centered.size(); ++row) {
    ViewText& text = centered[row];
    const int left = (width - textWidth(text.text, TEXT_SCALE)) / 2;
    text.x = left < TEXT_MARGIN ? TEXT_MARGIN : left;
    text.y = top + static_cast<int>(row) * CENTER_LINE_HEIGHT;
    layout.texts.push_back(std::move(text));
  }
  const int firstLine = areaHeight + (STATUS_BAR_HEIGHT - GLYPH_HEIGHT * TEXT_SCALE) / 2;
  for (size_t row = 0; row < status.size(); ++row) {
    layout.texts.push_back({status[row], TEXT_MARGIN,
                            firstLine + static_cast<int>(row) * STATUS_LINE_STEP,
                            scene.statusColor});
  }
  return layout;
}

}  // namespace tvowner
