/*
 * Builds journal lines as text and appends them to a file. Line's methods add to one string and
 * return the line itself, so calls can be chained; the finished text then goes to Journal::write,
 * which adds the pass and the time. Quoting leaves printable ASCII alone in a value, so a line
 * break in a text cannot split a journal line.
 */
#include "journal.h"

#include <chrono>

namespace scripted {

namespace {

// Writes the low 4 * digits bits, highest digit first and padded with zeros: 0xE9 with 4 digits
// gives "00e9".
void appendHex(std::string& out, unsigned value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0xF];
}

}  // namespace

std::string quoteUnits(const char16_t* units, size_t count) {
  std::string out = "\"";
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (u == u'"' || u == u'\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      out += "\\u";
      appendHex(out, u, 4);
    }
  }
  out += '"';
  return out;
}

std::string quoteBytes(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    // Plain char may be signed, so byte 0xE9 could compare as negative; the unsigned copy makes it
    // 233, which is written as \xe9.
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      appendHex(out, b, 2);
    }
  }
  out += '"';
  return out;
}

double monotonicMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Binary mode: lines end in "\n" alone on every system.
void Journal::open(const char* path) {
  if (path == nullptr || *path == '\0') return;
  file_ = std::fopen(path, "ab");
}

void Journal::write(const std::string& text, uint64_t pass) {
  // The file is also null when fopen failed, so a journal that could not be opened drops its lines
  // silently and the engine runs on.
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s pass=%llu t=%.3f\n", text.c_str(), static_cast<unsigned long long>(pass),
               monotonicMs());
  std::fflush(file_);
}

Line& Line::num(std::string_view key, long long value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += std::to_string(value);
  return *this;
}

Line& Line::unum(std::string_view key, unsigned long long value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += std::to_string(value);
  return *this;
}

Line& Line::hex(std::string_view key, uint32_t value) {
  text_ += ' ';
  text_ += key;
  text_ += "=0x";
  appendHex(text_, value, 8);
  return *this;
}

Line& Line::token(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += value;
  return *this;
}

Line& Line::units(std::string_view key, const char16_t* units, size_t count) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += quoteUnits(units, count);
  return *this;
}

Line& Line::bytes(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += quoteBytes(value);
  return *this;
}

}  // namespace scripted
