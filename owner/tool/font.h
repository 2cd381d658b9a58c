// A small bitmap font of our own for the viewer's status line and messages: 5 x 7
// pixel glyphs for printable ASCII and the ellipsis; anything else shows as "?".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tvowner {

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
// Horizontal distance from one glyph to the next, one column of space included.
constexpr int GLYPH_ADVANCE = GLYPH_WIDTH + 1;

// Whether pixel (x, y) of the glyph for `c` is set; x in 0..4, y in 0..6, row 0 on top.
bool glyphPixel(char32_t c, int x, int y);

// `text` (UTF-8) drawn at `scale` into 32-bit pixels, `color` where a glyph is set and
// 0 (transparent) elsewhere, one pixel row after another.
struct TextImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};
TextImage renderText(std::string_view text, int scale, uint32_t color);

// The width in pixels that renderText gives `text` at `scale`.
int textWidth(std::string_view text, int scale);

}  // namespace tvowner
