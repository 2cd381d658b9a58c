// The journal of the scripted engine: one line per event, appended to the file named by
// TV_SCRIPTED_JOURNAL and flushed at once, so that a host that is killed still leaves
// everything up to its last call on disk.
//
// A line is an event name followed by key=value pairs and always ends with
// "pass=<n> t=<ms>": the number of cef_do_message_loop_work calls so far and the
// monotonic clock in milliseconds (std::chrono::steady_clock, three decimals), the
// same clock that the tests read. Text values are quoted: printable
// ASCII stands as it is, '"' and '\' are escaped with a backslash, every other UTF-16
// unit is written as \uXXXX and every other byte of 8-bit text as \xHH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace scripted {

// Quotes 16-bit text (UTF-16 units) for the journal.
std::string quoteUnits(const char16_t* units, size_t count);
// Quotes 8-bit text (bytes) for the journal.
std::string quoteBytes(std::string_view bytes);

double monotonicMs();

class Journal {
 public:
  // Opens the journal for appending; a null or empty path keeps it closed.
  void open(const char* path);
  bool isOpen() const { return file_ != nullptr; }
  // Writes one finished line: the text, then " pass=<pass> t=<ms>\n", then flushes.
  void write(const std::string& text, uint64_t pass);

 private:
  FILE* file_ = nullptr;
};

// Builds one journal line.
class Line {
 public:
  explicit Line(std::string_view event) : text_(event) {}
  Line& num(std::string_view key, long long value);
  Line& unum(std::string_view key, unsigned long long value);
  Line& hex(std::string_view key, uint32_t value);
  Line& token(std::string_view key, std::string_view value);  // unquoted
  Line& units(std::string_view key, const char16_t* units, size_t count);
  Line& bytes(std::string_view key, std::string_view value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace scripted
