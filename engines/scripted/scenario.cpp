/*
 * Turns scenario text into a Scenario, one line at a time. tokenize splits the line, its first
 * token picks the directive, and the small parsers read the rest. Timed events and reactions both
 * end in an event, so parseEvent takes the index where it starts and must account for the tokens
 * up to the end of the line. The helpers report failure by returning false; parseScenario records
 * the problem with its line number and goes on with the next line. A repeated setting replaces the
 * earlier one, while timed events and reactions add up in text order.
 */
#include "scenario.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace scripted {

namespace {

// A quoted token leaves `raw` empty and fills `text`. Keywords and numbers are compared through
// `raw`, so "popup" in quotes is never taken for the word popup.
struct Token {
  std::string raw;      // unquoted token text
  std::u16string text;  // decoded text of a quoted token
  bool quoted = false;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into tokens. Quoted text knows the escapes \" \\ \n \t \xHH (one unit
// of that value) and \uXXXX (one UTF-16 unit); other bytes are read as UTF-8.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // '\r' counts as a blank because std::getline leaves it at the end of a line that ends in
    // "\r\n"; otherwise it would stick to the last word.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A line whose first token starts with '#' is a comment ("#K" later on a line is a
    // call number).
    if (c == '#' && out.empty()) break;
    Token token;
    // An unquoted token runs to the next blank, and a quote inside it is an ordinary character:
    // a"b stays one token.
    if (c != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        token.raw += line[i++];
      }
      out.push_back(std::move(token));
      continue;
    }
    token.quoted = true;
    ++i;
    bool closed = false;
    while (i < line.size()) {
      const auto b = static_cast<unsigned char>(line[i]);
      if (b == '"') {
        closed = true;
        ++i;
        break;
      }
      if (b == '\\') {
        // A backslash at the very end of the line has nothing to escape. Leaving the loop with
        // `closed` still false reports it as an unterminated quote.
        if (i + 1 >= line.size()) break;
        const char e = line[i + 1];
        if (e == 'x' || e == 'u') {
          const size_t digits = e == 'x' ? 2 : 4;
          // The digits start two places after the backslash. This check comes before the loop
          // below, which reads them without a bounds test of its own.
          if (i + 2 + digits > line.size()) {
            error = "short escape";
            return false;
          }
          unsigned value = 0;
          for (size_t d = 0; d < digits; ++d) {
            const int h = hexValue(line[i + 2 + d]);
            if (h < 0) {
              error = "bad escape";
              return false;
            }
            value = value * 16 + static_cast<unsigned>(h);
          }
          token.text += static_cast<char16_t>(value);
          i += 2 + digits;
          continue;
        }
        if (e == 'n')
          token.text += u'\n';
        else if (e == 't')
          token.text += u'\t';
        else if (e == '"' || e == '\\')
          token.text += static_cast<char16_t>(e);
        else {
          error = "bad escape";
          return false;
        }
        i += 2;
        continue;
      }
      // UTF-8 sequence to one code point, then to UTF-16.
      uint32_t cp = 0xFFFD;
      size_t len = 1;
      if (b < 0x80) {
        cp = b;
      } else if ((b & 0xE0) == 0xC0 && i + 1 < line.size()) {
        cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(line[i + 1]) & 0x3Fu);
        len = 2;
      } else if ((b & 0xF0) == 0xE0 && i + 2 < line.size()) {
        // The lead byte holds the top 4 bits and the next two bytes 6 bits each: E2 82 AC gives
        // 0x2000 + 0x80 + 0x2C = U+20AC.
        cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
        len = 3;
      } else if ((b & 0xF8) == 0xF0 && i + 3 < line.size()) {
        cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 12) |
             ((static_cast<unsigned char>(line[i + 2]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(line[i + 3]) & 0x3Fu);
        len = 4;
      }
      // Code points above the 16-bit range need a surrogate pair. For U+1F600 the rest is 0xF600:
      // its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        token.text += static_cast<char16_t>(0xD800 + (cp >> 10));
        token.text += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        token.text += static_cast<char16_t>(cp);
      }
      i += len;
    }
    if (!closed) {
      error = "unterminated quote";
      return false;
    }
    out.push_back(std::move(token));
  }
  return true;
}

// Reads a whole token as a number and leaves `out` alone on failure. The empty string is refused
// first, because strtoll would convert nothing, stop at the terminator and look like a valid 0.
// This is also what rejects a quoted token where a number is expected.
bool toInt(const std::string& s, long long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" is 16, and "010" is octal 8.
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // errno catches values out of range, the end pointer catches trailing text such as "12a".
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// Goes through the signed parser, so the largest value accepted is that of long long, not of
// uint64_t.
bool toUint(const std::string& s, uint64_t& out) {
  long long v = 0;
  if (!toInt(s, v) || v < 0) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// "N", "A-B", "A-B/K", "A+", "A+/K".
bool parsePasses(const std::string& s, PassSet& out) {
  std::string range = s;
  PassSet set;
  // The step is cut off first, so the rest is read the same way with or without it. "2-10/4" gives
  // first 2, last 10 and step 4, which PassSet::contains matches at passes 2, 6 and 10.
  const size_t slash = s.find('/');
  if (slash != std::string::npos) {
    if (!toUint(s.substr(slash + 1), set.step) || set.step == 0) return false;
    range = s.substr(0, slash);
  }
  if (!range.empty() && range.back() == '+') {
    if (!toUint(range.substr(0, range.size() - 1), set.first)) return false;
    // PassSet reads a last pass of 0 as "without end". A bounded range cannot end up there by
    // accident: its last pass is at least its first, and a first pass of 0 is refused below.
    set.last = 0;
  } else if (const size_t dash = range.find('-'); dash != std::string::npos) {
    if (!toUint(range.substr(0, dash), set.first) || !toUint(range.substr(dash + 1), set.last)) {
      return false;
    }
    if (set.last < set.first) return false;
  } else {
    if (!toUint(range, set.first)) return false;
    set.last = set.first;
  }
  if (set.first == 0) return false;
  // The result is copied out at the end, so a refused text leaves the caller's set unchanged.
  out = set;
  return true;
}

bool parseRect(const std::string& s, Rect& r) {
  std::istringstream in(s);
  char c1 = 0, c2 = 0, c3 = 0;
  if (!(in >> r.x >> c1 >> r.y >> c2 >> r.width >> c3 >> r.height)) return false;
  // The peek refuses anything after the fourth number, so "0,0,10,20,5" fails. Unlike toInt, the
  // stream reads plain decimal numbers.
  return c1 == ',' && c2 == ',' && c3 == ',' && in.peek() == EOF;
}

bool parseFrame(const Token& t, bool& main) {
  if (t.raw == "main")
    main = true;
  else if (t.raw == "sub")
    main = false;
  else
    return false;
  return true;
}

// Parses the event that starts at tokens[at].
bool parseEvent(const std::vector<Token>& tk, size_t at, Event& ev, std::string& error) {
  if (at >= tk.size()) {
    error = "missing event";
    return false;
  }
  const std::string& name = tk[at].raw;
  size_t i = at + 1;
  // Checks that `n` more tokens exist from `i` on. It must run before tk[i] is read for a required
  // argument, since the vector's index operator does not check bounds.
  auto need = [&](size_t n) {
    if (i + n > tk.size()) {
      error = "missing argument for " + name;
      return false;
    }
    return true;
  };
  long long v = 0;
  if (name == "paint") {
    ev.kind = EventKind::Paint;
    if (!need(3)) return false;
    if (tk[i].raw == "view")
      ev.paintType = 0;
    else if (tk[i].raw == "popup")
      ev.paintType = 1;
    else if (toInt(tk[i].raw, v))
      ev.paintType = static_cast<int>(v);
    else {
      error = "bad paint type";
      return false;
    }
    long long w = 0, h = 0;
    // The limits are tested on the long long values, before the casts to int could cut them. A
    // size of 0 is allowed.
    if (!toInt(tk[i + 1].raw, w) || !toInt(tk[i + 2].raw, h) || w < 0 || h < 0 || w > 8192 ||
        h > 8192) {
      error = "bad paint size";
      return false;
    }
    ev.width = static_cast<int>(w);
    ev.height = static_cast<int>(h);
    i += 3;
    // Options may come in any order. `dirty` may be repeated and adds a rectangle per use, while a
    // later `fill` or `null` replaces an earlier one.
    while (i < tk.size()) {
      if (tk[i].raw == "null") {
        ev.fill = FillKind::Null;
        ++i;
      } else if (tk[i].raw == "fill" && i + 1 < tk.size()) {
        if (tk[i + 1].raw == "pass") {
          ev.fill = FillKind::Pass;
        } else if (toInt(tk[i + 1].raw, v) && v >= 0 && v <= 0xFFFFFFFFLL) {
          ev.fill = FillKind::Colour;
          ev.colour = static_cast<uint32_t>(v);
        } else {
          error = "bad fill";
          return false;
        }
        i += 2;
      } else if (tk[i].raw == "dirty" && i + 1 < tk.size()) {
        Rect r;
        if (!parseRect(tk[i + 1].raw, r)) {
          error = "bad dirty rectangle";
          return false;
        }
        ev.dirty.push_back(r);
        i += 2;
      } else {
        error = "unknown paint option";
        return false;
      }
    }
    return true;
  }
  if (name == "load_end" || name == "load_error") {
    ev.kind = name == "load_end" ? EventKind::LoadEnd : EventKind::LoadError;
    if (!need(2) || !parseFrame(tk[i], ev.mainFrame) || !toInt(tk[i + 1].raw, v)) {
      // need has already written its message when an argument is missing; this one covers
      // arguments that are present but malformed.
      if (error.empty()) error = "bad " + name;
      return false;
    }
    ev.number = static_cast<int>(v);
    i += 2;
    if (ev.kind == EventKind::LoadError) {
      ev.text = u"net::ERR_FAILED";
      ev.url = u"https://failed.invalid/";
      // The optional texts are told apart by position: the first is the message, the second the
      // URL. A URL therefore cannot be given without a message.
      if (i < tk.size() && tk[i].quoted) ev.text = tk[i++].text;
      if (i < tk.size() && tk[i].quoted) ev.url = tk[i++].text;
    }
    if (i != tk.size()) {
      error = "extra arguments for " + name;
      return false;
    }
    return true;
  }
  if (name == "console") {
    ev.kind = EventKind::Console;
    if (!need(1)) return false;
    if (tk[i].quoted)
      ev.text = tk[i].text;
    else if (tk[i].raw == "null")
      ev.nullText = true;
    else {
      error = "console needs quoted text or null";
      return false;
    }
    ++i;
    // Reads name and value in pairs. A word without a value, or an unknown name, stops the loop
    // short of the end, and the check after it turns that into an error.
    while (i + 1 < tk.size()) {
      if (tk[i].raw == "level" && toInt(tk[i + 1].raw, v))
        ev.level = static_cast<int>(v);
      else if (tk[i].raw == "line" && toInt(tk[i + 1].raw, v))
        ev.line = static_cast<int>(v);
      else if (tk[i].raw == "source" && tk[i + 1].quoted)
        ev.source = tk[i + 1].text;
      else
        break;
      i += 2;
    }
    if (i != tk.size()) {
      error = "bad console option";
      return false;
    }
    return true;
  }
  if (name == "popup") {
    ev.kind = EventKind::Popup;
    ev.url = u"https://popup.invalid/";
    if (i < tk.size() && tk[i].quoted) ev.url = tk[i++].text;
    if (i != tk.size()) {
      error = "bad popup option";
      return false;
    }
    return true;
  }
  if (name == "dialog") {
    if (!need(1)) return false;
    const std::string& type = tk[i].raw;
    // The index in this table is the number stored in the event, so the order matters: alert is 0,
    // confirm 1 and prompt 2, as in CEF's dialog types.
    static const char* const kTypes[] = {"alert", "confirm", "prompt"};
    ev.kind = EventKind::JsDialog;
    ev.number = -1;
    for (int t = 0; t < 3; ++t) {
      if (type == kTypes[t]) ev.number = t;
    }
    // beforeunload is not in the table and keeps number -1. The change of kind is what lets it
    // pass the check below.
    if (type == "beforeunload") ev.kind = EventKind::BeforeUnloadDialog;
    if (ev.kind == EventKind::JsDialog && ev.number < 0) {
      error = "bad dialog type";
      return false;
    }
    ++i;
    ev.text = u"a message";
    if (i < tk.size() && tk[i].quoted) ev.text = tk[i++].text;
    // For JavaScript dialogs a second text is the prompt's default, carried in `url`. A
    // before-unload dialog takes the word reload in this place instead.
    if (ev.kind == EventKind::JsDialog && i < tk.size() && tk[i].quoted) ev.url = tk[i++].text;
    if (ev.kind == EventKind::BeforeUnloadDialog && i < tk.size() && tk[i].raw == "reload") {
      ev.reload = true;
      ++i;
    }
    if (i != tk.size()) {
      error = "bad dialog option";
      return false;
    }
    return true;
  }
  if (name == "file_dialog") {
    ev.kind = EventKind::FileDialog;
    if (!need(1)) return false;
    // As with the dialog types, the index becomes the event's number: open is 0 and save is 3.
    static const char* const kModes[] = {"open", "open_multiple", "open_folder", "save"};
    ev.number = -1;
    for (int m = 0; m < 4; ++m) {
      if (tk[i].raw == kModes[m]) ev.number = m;
    }
    if (ev.number < 0) {
      error = "bad file dialog mode";
      return false;
    }
    ++i;
    if (i < tk.size() && tk[i].quoted) ev.text = tk[i++].text;
    if (i != tk.size()) {
      error = "bad file_dialog option";
      return false;
    }
    return true;
  }
  if (name == "before_close" || name == "view_rect") {
    ev.kind = name == "before_close" ? EventKind::BeforeClose : EventKind::ViewRect;
    if (i != tk.size()) {
      error = "extra arguments for " + name;
      return false;
    }
    return true;
  }
  if (name == "block_set") {
    ev.kind = EventKind::BlockSet;
    if (!need(2)) return false;
    ev.field = tk[i].raw;
    // Names are checked while parsing, so a misspelt field shows up as an error with its line
    // number and does not wait for the event to fire.
    static const char* const kFields[] = {
        "requestSeq",  "frameCount",     "width",        "height",       "volume",   "muted",
        "playerState", "closeRequested", "languageFlag", "startSeconds", "ownerPid", "videoId"};
    bool known = false;
    for (const char* f : kFields) known = known || ev.field == f;
    if (!known) {
      error = "unknown block field";
      return false;
    }
    // videoId is the one field that takes text. `textValue` records which of `text` and `value`
    // holds what is to be written.
    if (ev.field == "videoId") {
      if (!tk[i + 1].quoted) {
        error = "videoId needs quoted text";
        return false;
      }
      ev.textValue = true;
      ev.text = tk[i + 1].text;
    } else if (!toInt(tk[i + 1].raw, ev.value)) {
      error = "bad block value";
      return false;
    }
    if (i + 2 != tk.size()) {
      error = "extra arguments for block_set";
      return false;
    }
    return true;
  }
  if (name == "audio_start") {
    ev.kind = EventKind::AudioStart;
    while (i + 1 < tk.size()) {
      // The range check keeps the casts to int exact. Negative numbers pass, so a scenario can
      // announce a stream with nonsensical parameters.
      if (!toInt(tk[i + 1].raw, v) || v < -1'000'000 || v > 1'000'000) break;
      if (tk[i].raw == "rate")
        ev.audioRate = static_cast<int>(v);
      else if (tk[i].raw == "channels")
        ev.audioChannels = static_cast<int>(v);
      else if (tk[i].raw == "frames")
        ev.audioFrames = static_cast<int>(v);
      else
        break;
      i += 2;
    }
    if (i != tk.size()) {
      error = "bad audio_start option";
      return false;
    }
    return true;
  }
  if (name == "audio_packets") {
    ev.kind = EventKind::AudioPackets;
    if (!need(1) || !toInt(tk[i].raw, v) || v < 1 || v > 100000) {
      error = "audio_packets needs a count of 1 to 100000";
      return false;
    }
    ev.packetCount = static_cast<int>(v);
    ++i;
    while (i < tk.size()) {
      if (tk[i].raw == "null") {
        ev.fill = FillKind::Null;
        ++i;
      } else if (tk[i].raw == "frames" && i + 1 < tk.size() && toInt(tk[i + 1].raw, v) && v >= -1 &&
                 v <= 1'000'000) {
        // 0 and -1 hand over packets a handler must refuse.
        ev.packetFrames = static_cast<int>(v);
        i += 2;
      } else if (tk[i].raw == "pts" && i + 1 < tk.size() && toInt(tk[i + 1].raw, v)) {
        // Kept as long long without a range check beyond that of toInt, so extreme and negative
        // timestamps can be given.
        ev.ptsMs = v;
        i += 2;
      } else {
        error = "bad audio_packets option";
        return false;
      }
    }
    return true;
  }
  if (name == "audio_stop") {
    ev.kind = EventKind::AudioStop;
    if (i != tk.size()) {
      error = "extra arguments for audio_stop";
      return false;
    }
    return true;
  }
  if (name == "audio_error") {
    ev.kind = EventKind::AudioError;
    ev.text = u"audio capture failed";
    if (i < tk.size() && tk[i].quoted) ev.text = tk[i++].text;
    if (i != tk.size()) {
      error = "bad audio_error option";
      return false;
    }
    return true;
  }
  error = "unknown event " + name;
  return false;
}

// Reads "after N" or "never" at `i` and moves `i` past what it used, leaving the caller to check
// for extra tokens. It accepts "after 0"; the lower limit is the caller's business. An empty `out`
// means never.
bool parseAfter(const std::vector<Token>& tk, size_t& i, std::optional<uint64_t>& out) {
  if (i + 1 < tk.size() && tk[i].raw == "after") {
    uint64_t n = 0;
    if (!toUint(tk[i + 1].raw, n)) return false;
    out = n;
    i += 2;
    return true;
  }
  if (i < tk.size() && tk[i].raw == "never") {
    out.reset();
    ++i;
    return true;
  }
  return false;
}

}  // namespace

Scenario parseScenario(const std::string& text) {
  Scenario sc;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines and comments are counted too, so the number in an error matches the line in the
    // text.
    ++number;
    std::vector<Token> tk;
    std::string error;
    auto fail = [&](const std::string& what) {
      sc.errors.push_back("line " + std::to_string(number) + ": " + what);
    };
    if (!tokenize(line, tk, error)) {
      fail(error);
      continue;
    }
    if (tk.empty()) continue;
    const std::string& key = tk[0].raw;
    long long v = 0;
    if (key == "execute_process" || key == "initialize" || key == "create_browser") {
      if (tk.size() != 2 || !toInt(tk[1].raw, v)) {
        fail("bad " + key);
        continue;
      }
      (key == "execute_process" ? sc.executeProcess
       : key == "initialize"    ? sc.initialize
                                : sc.createBrowser) = static_cast<int>(v);
    } else if (key == "process_type") {
      if (tk.size() != 2 || !tk[1].quoted) {
        fail("process_type needs quoted text");
        continue;
      }
      sc.processType = tk[1].text;
    } else if (key == "created") {
      uint64_t n = 0;
      if (tk.size() == 2 && tk[1].raw == "never")
        sc.createdPass.reset();
      else if (tk.size() == 2 && toUint(tk[1].raw, n) && n > 0)
        sc.createdPass = n;
      else
        fail("created needs a pass or never");
    } else if (key == "close") {
      size_t i = 1;
      if (!parseAfter(tk, i, sc.closeAfter) || i != tk.size() ||
          (sc.closeAfter && *sc.closeAfter == 0)) {
        fail("close needs 'after N' (N >= 1) or 'never'");
      }
    } else if (key == "observe_block") {
      if (tk.size() != 2 || !tk[1].quoted) {
        fail("observe_block needs a quoted section name");
        continue;
      }
      std::string name;
      // The section name is narrowed to ASCII. A unit from 0x80 up becomes '?', so a character
      // outside the 16-bit range turns into two of them.
      for (const char16_t u : tk[1].text) name += static_cast<char>(u < 0x80 ? u : '?');
      sc.observeBlock = name;
    } else if (key == "at") {
      TimedEvent te;
      if (tk.size() < 3 || !parsePasses(tk[1].raw, te.passes)) {
        fail("at needs passes and an event");
        continue;
      }
      // The event starts at token 2, after the word at and the passes. Since `te` is local, a bad
      // event adds nothing to the scenario.
      if (!parseEvent(tk, 2, te.event, error)) {
        fail(error);
        continue;
      }
      sc.timed.push_back(std::move(te));
    } else if (key == "on") {
      Reaction r;
      if (tk.size() < 3 || (tk[1].raw != "load_url" && tk[1].raw != "execute_java_script")) {
        fail("on needs load_url or execute_java_script");
        continue;
      }
      r.call = tk[1].raw;
      // Both options are optional but their order is fixed. In "on load_url #2 after 3 load_end
      // main 200" the index goes from 2 to 3 to 5, where the event begins.
      size_t i = 2;
      if (i < tk.size() && !tk[i].raw.empty() && tk[i].raw[0] == '#') {
        // "#0" is refused because an `nth` of 0 is what the reaction holds when no number is
        // given, meaning every such call.
        if (!toUint(tk[i].raw.substr(1), r.nth) || r.nth == 0) {
          fail("bad call number");
          continue;
        }
        ++i;
      }
      if (i + 1 < tk.size() && tk[i].raw == "after") {
        if (!toUint(tk[i + 1].raw, r.after) || r.after == 0) {
          fail("after needs N >= 1");
          continue;
        }
        i += 2;
      }
      if (!parseEvent(tk, i, r.event, error)) {
        fail(error);
        continue;
      }
      sc.reactions.push_back(std::move(r));
    } else {
      fail("unknown directive " + key);
    }
  }
  return sc;
}

}  // namespace scripted
