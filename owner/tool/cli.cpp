/*
 * Turns the command line of play and view into Options, and builds the help and the messages that
 * explain a failure. One table of options drives both the parser and the help: parseOptions finds
 * the row, handles flags itself and passes values to apply. Functions that check something return
 * an empty string when all is well and otherwise a sentence to show, so callers test for empty.
 * The checks on files, folders and the certificate database look at the disk at the moment of the
 * call. Options are written as they are read, so after an error the struct may be partly filled.
 */
#include "cli.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/platform.h"
#include "player/navigation.h"
#include "player/player_host.h"
#include "tv_owner.h"

namespace fs = std::filesystem;
namespace plat = tv::platform;

namespace tvowner {

namespace {

// Single bits, so that one row of the option table can belong to both commands with PLAY | VIEW.
constexpr unsigned PLAY = 1;
constexpr unsigned VIEW = 2;

// A new row alone makes an option known and listed in the help, but gives it no effect. One with a
// value also needs a branch in apply, and a flag needs a line in parseOptions; without it the
// option is accepted and ignored.
struct OptionSpec {
  std::string_view name;
  const char* value;  // null for a flag
  unsigned commands;
  const char* help;
};

// Every option of play and view, in the order the help shows them.
const OptionSpec OPTIONS[] = {
    {"--video", "ID", PLAY | VIEW,
     "the video to show: exactly 11 of A-Z a-z 0-9 _ - (view: optional; without it the "
     "first playlist entry, or a blank page until an id is typed)"},
    {"--start", "S", PLAY | VIEW, "start at second S, 0 to 4294967295 (default 0)"},
    {"--lang", "en|ro", PLAY | VIEW, "the language of the player page (default en)"},
    {"--volume", "N", PLAY | VIEW,
     "volume in percent, 0 to 100 (default 100); a value outside is clamped with a warning"},
    {"--mute", nullptr, PLAY | VIEW, "start muted"},
    {"--seconds", "N", PLAY,
     "close the host after N seconds, 1 to 86400 (default: run until the host ends or Ctrl-C)"},
    {"--playing-seconds", "N", PLAY,
     "close the host once the video has played N seconds, 1 to 86400; unlike --seconds, the "
     "time the host and the page take to start does not count"},
    {"--snapshot", "FILE.png", PLAY,
     "write the last frame seen to FILE.png at the end; checked for writability before the "
     "host starts"},
    {"--stay", nullptr, PLAY,
     "stay on when the video has played to its end (default: close the host then and exit "
     "with 0)"},
    {"--keep-going", nullptr, PLAY,
     "stay on when the player reports Failed (default: close after 5 s without recovery and "
     "exit with 5)"},
    {"--scale", "F", VIEW, "the window's first size as F times 960 x 540, 0.25 to 4 (default 1)"},
    {"--playlist", "FILE", VIEW,
     "videos for the keys N and P: one id and an optional start second per line; empty lines "
     "and lines starting with # are skipped, invalid ids are reported and skipped"},
    {"--host-env", "NAME=VALUE", PLAY | VIEW,
     "add or replace a variable of the host's environment (repeatable); HOME=DIR picks the "
     "certificate database, see below"},
    {"--mapping", "NAME", PLAY | VIEW,
     "name of the shared frame block (default: a fresh name made from this process's id), "
     "for another reader of the frames"},
    {"--mutex", "NAME", PLAY | VIEW, "name of the frame mutex (default: a fresh name as above)"},
    {"--help", nullptr, PLAY | VIEW, "show this text"},
};

unsigned bitOf(Command command) { return command == Command::Play ? PLAY : VIEW; }
const char* nameOf(Command command) { return command == Command::Play ? "play" : "view"; }

// Digits only, at most 20 of them, leading zeros included. `out` is written only on success.
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value never exceeds `max` before it is multiplied again.
    // With the limits used here, up to 2^40, that cannot overflow. For a limit of 4294967295,
    // "4294967296" stands at 429496729 after nine digits and fails on the tenth.
    if (value > max) return false;
  }
  *out = value;
  return true;
}

// A single leading minus is taken off and the rest must be plain digits, so "-" and "--5" both
// fail. The bound of 2^40 on the magnitude keeps the negation within int64_t; the caller's range
// is tested after the sign is back.
bool parseInt(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!parseUnsigned(negative ? text.substr(1) : text, uint64_t(1) << 40, &magnitude)) return false;
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// A decimal number such as "1", "0.5" or "2.25", without exponent or sign.
bool parseDecimal(std::string_view text, double* out) {
  if (text.empty() || text.size() > 12) return false;
  // `scale` is 0 until the point is seen and then holds the weight of the last digit read. For
  // "2.25" the value goes 2, then 2.2 with scale 0.1, then 2.25 with scale 0.01. A second point
  // finds scale no longer 0 and fails.
  double value = 0, scale = 0;
  for (char c : text) {
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        scale /= 10;
        value += (c - '0') * scale;
      }
    } else {
      return false;
    }
  }
  // A lone point has passed the loop without a digit and would count as 0. ".5" and "5." are
  // accepted.
  if (text == ".") return false;
  *out = value;
  return true;
}

// One option and its value, applied to `o`. Returns an empty string or a sentence.
std::string apply(std::string_view name, std::string_view value, Options* o) {
  // The name has already been found in the table by parseOptions, so no branch here reports an
  // unknown one. A repeated option overwrites the earlier value, except --host-env, which
  // collects.
  if (name == "--video") {
    o->video = value;
  } else if (name == "--start") {
    uint64_t v = 0;
    if (!parseUnsigned(value, 4294967295u, &v))
      return "--start wants whole seconds from 0 to 4294967295.";
    o->start = static_cast<uint32_t>(v);
  } else if (name == "--lang") {
    if (value != "en" && value != "ro") return "--lang wants \"en\" or \"ro\".";
    o->ro = value == "ro";
  } else if (name == "--volume") {
    int64_t v = 0;
    // The range is that of an int and not 0 to 100, so "150" and "-5" are accepted here and stored
    // unchanged. The help promises clamping with a warning for those, not a usage error.
    if (!parseInt(value, INT32_MIN, INT32_MAX, &v))
      return "--volume wants a whole number (0 to 100).";
    o->volume = static_cast<int>(v);
  } else if (name == "--seconds") {
    uint64_t v = 0;
    if (!parseUnsigned(value, 86400, &v) || v == 0)
      return "--seconds wants a whole number of seconds from 1 to 86400.";
    o->seconds = static_cast<uint32_t>(v);
  } else if (name == "--playing-seconds") {
    uint64_t v = 0;
    if (!parseUnsigned(value, 86400, &v) || v == 0)
      return "--playing-seconds wants a whole number of seconds from 1 to 86400.";
    o->playingSeconds = static_cast<uint32_t>(v);
  } else if (name == "--snapshot") {
    if (value.empty()) return "--snapshot wants a file name.";
    o->snapshot = value;
  } else if (name == "--scale") {
    double v = 0;
    if (!parseDecimal(value, &v) || v < 0.25 || v > 4)
      return "--scale wants a number from 0.25 to 4, such as 0.5 or 1.5.";
    o->scale = v;
  } else if (name == "--playlist") {
    if (value.empty()) return "--playlist wants a file name.";
    o->playlist = value;
  } else if (name == "--host-env") {
    const size_t eq = value.find('=');
    // Only an empty name is refused: "NAME=" passes and sets an empty value.
    if (eq == std::string_view::npos || eq == 0) return "--host-env wants NAME=VALUE.";
    if (value.substr(0, eq) == "HOME") {
      // The engine looks for its certificate database there; a folder that is not
      // there is a typing mistake, found now rather than as an untrusted certificate.
      const std::string_view home = value.substr(eq + 1);
      // With an error code the lookup returns false instead of throwing, so a folder that cannot
      // be examined gets the same message as a missing one.
      std::error_code ec;
      if (home.empty() ||
          !fs::is_directory(fs::path(std::u8string(home.begin(), home.end())), ec)) {
        return "--host-env HOME=" + std::string(home) +
               " names no folder: the host's engine would look there for its certificate "
               "database.";
      }
    }
    // Entries stay in the order given, which matters because hostHome lets the last HOME= win.
    o->hostEnv.emplace_back(value);
  } else if (name == "--mapping" || name == "--mutex") {
    if (value.empty()) return std::string(name) + " wants a name.";
    (name == "--mapping" ? o->mapping : o->mutex) = value;
  }
  return {};
}

// Appends `text` as lines of at most `width` columns, each indented by `indent`.
void wrap(std::string* out, std::string_view text, size_t indent, size_t width) {
  *out += std::string(indent, ' ');
  // Columns are counted in bytes. A word fits when the column, one space and its length stay
  // within the width: at width 80, ten letters still fit from column 69 but not from 70. A word
  // longer than a whole line is not split.
  size_t column = indent;
  // Keeps the first word on the line already indented, with no space or line break before it, even
  // if it is too long.
  bool first = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!first && column + 1 + word.size() > width) {
      *out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      *out += ' ';
      ++column;
    }
    *out += word;
    column += word.size();
    first = false;
  }
  *out += '\n';
}

// Shared by the help of the commands and the general help. It looks for the host each time, so the
// text differs between machines; a host that is not found becomes a sentence in the help and does
// not stop it.
std::string hostFacts() {
  std::string out;
  out += "\nThe host:\n";
  std::string problem;
  const std::string host = findHost(&problem);
  wrap(&out,
       "tv-owner starts " TV_HOST_FILE_NAME
       " from the host folder of the prefix it is installed in, or else from its own folder" +
           (host.empty() ? ". " + problem : " (here: " + host + ").") +
           " The host loads the engine library beside it and writes its event log "
           "zarv-tv-host.log there. The host runs in a process group of its own: Ctrl-C, "
           "SIGINT and SIGTERM reach tv-owner only, which then closes the host in order.",
       2, 80);
  out += "\nThe player page:\n";
  wrap(&out,
       "https://" + playerHost() + plat::utf16ToUtf8(tv::PLAYER_PATH_PREFIX) +
           "?video=ID&start=S&lang=en|ro. The player host (" + playerHost() +
           ") is a build setting, TV_PLAYER_HOST in CMake; nothing at run time changes it.",
       2, 80);
  out += "\nCertificates:\n";
  wrap(&out,
       "The Chromium engine checks the player host's HTTPS certificate as Chromium does. A "
       "certificate of your own CA is trusted when the CA is in the NSS database "
       "$HOME/.pki/nssdb of the HOME the host runs with: the HOME of tv-owner, or the one "
       "given with --host-env HOME=DIR. A CA is added with (Debian: libnss3-tools):",
       2, 80);
  out += "    certutil -d sql:$HOME/.pki/nssdb -A -t \"C,,\" -n NAME -i ca.pem\n";
  out += "\nOn this machine (the sources' web/ folder; web/README.md says more):\n";
  wrap(&out,
       "bash scripts/demo.sh does all of the following in a temporary folder, shows a test "
       "video in tv-owner view (or, without a display, plays it and writes a PNG) and removes "
       "everything again.",
       2, 80);
  out +=
      "  the local player host  node web/server.js --cert server.pem --key server.key\n"
      "                         --videos DIR [--port 8443]\n"
      "  test videos            sh web/make-test-videos.sh DIR ID...   (DIR/ID.webm)\n"
      "  certificates           sh web/make-certs.sh CERT_DIR HOME_DIR (a CA, a server\n"
      "                         certificate, and HOME_DIR/.pki/nssdb trusting the CA;\n"
      "                         then --host-env HOME=HOME_DIR)\n";
  return out;
}

// The numbers are written out by hand here, so a change to the exit codes must be repeated in this
// text. The lines for 1 and 5 appear for play only.
std::string exitStatusHelp(Command command) {
  std::string out = "\nExit status:\n";
  out += "  0      the host closed in order (also after Ctrl-C, SIGINT or SIGTERM)\n";
  if (command == Command::Play) {
    out += "  1      the player ended in Failed or never played, or no frame for --snapshot\n";
  }
  out += "  2      a usage error\n";
  out += "  3      something needed could not be set up (the host, a file, the display)\n";
  out += "  4      the host ended abnormally (a signal, an undocumented code)\n";
  if (command == Command::Play) {
    out += "  5      the player reported Failed and did not recover within 5 s\n";
  }
  out += "  20-28  the host failed at start-up with that code (named in the message)\n";
  return out;
}

}  // namespace

// The list is static and its views point to literals, so the returned reference stays valid while
// the program runs.
const std::vector<std::string_view>& commandNames() {
  static const std::vector<std::string_view> names = {"play", "view", "png", "clean", "help"};
  return names;
}

// Counts the fewest single-letter insertions, deletions and replacements that turn `a` into `b`.
// Only one row of the usual table is kept and overwritten in place. "vew" is 1 away from "view";
// "plya" is 2 away from "play", since a swap counts as two changes.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  // The row for an empty `a`: the first j letters of `b` take j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the value up and to the left, which the next assignment overwrites. Inside the loop
    // `above` saves the old row[j] for the same reason and becomes the diagonal of the next
    // column.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three choices are to delete the letter of `a`, to insert the letter of `b`, or to go
      // on from the diagonal, which is free when the letters are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// On a tie the earlier candidate wins, since only a smaller distance replaces it. An empty list
// gives an empty view. The result points into the caller's text and must not outlive it.
std::string_view closestOf(std::string_view word, const std::vector<std::string_view>& known) {
  std::string_view best;
  size_t bestDistance = SIZE_MAX;
  for (std::string_view candidate : known) {
    const size_t d = editDistance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

std::string parseOptions(Command command, const std::vector<std::string>& args, Options* o) {
  const unsigned mine = bitOf(command);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help does not end the parsing: an error in a later argument is still returned, with `help`
    // already set.
    if (arg == "-h") {
      o->help = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      return "unexpected argument \"" + arg + "\"; " + nameOf(command) +
             " takes options only (tv-owner " + nameOf(command) + " --help lists them).";
    }
    // Both "--name value" and "--name=value" are understood.
    const size_t eq = arg.find('=');
    // Without an equals sign `eq` is npos and the whole argument is the name. Only the first one
    // splits, so "--host-env=HOME=/srv/tv" gives the value "HOME=/srv/tv".
    const std::string_view name = std::string_view(arg).substr(0, eq);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : OPTIONS) {
      if (candidate.name == name) spec = &candidate;
    }
    if (spec == nullptr || (spec->commands & mine) == 0) {
      // There are just two commands, so a known option that lacks this command's bit must belong
      // to the other one, and the message can name it.
      if (spec != nullptr) {
        return std::string(name) + " is an option of " +
               nameOf(command == Command::Play ? Command::View : Command::Play) + ", not of " +
               nameOf(command) + ".";
      }
      std::vector<std::string_view> known;
      for (const OptionSpec& candidate : OPTIONS) {
        // Only this command's own options are offered, so the suggestion is never one that would
        // be refused in turn.
        if (candidate.commands & mine) known.push_back(candidate.name);
      }
      return "unknown option \"" + std::string(name) + "\"; the closest known one is " +
             std::string(closestOf(name, known)) + " (tv-owner " + nameOf(command) +
             " --help lists them all).";
    }
    if (spec->value == nullptr) {
      // "--mute=no" is an error here; otherwise it would mute all the same.
      if (eq != std::string::npos) return std::string(name) + " takes no value.";
      if (name == "--mute") o->mute = true;
      if (name == "--keep-going") o->keepGoing = true;
      if (name == "--stay") o->stay = true;
      if (name == "--help") o->help = true;
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, because "--volume -5" and video ids
      // that begin with a dash need it. The price is that "--video --mute" asks for a video named
      // "--mute"; videoIdProblem is what can tell that it is no id.
      value = args[++i];
    } else {
      return std::string(name) + " needs a value: " + std::string(name) + " " + spec->value + ".";
    }
    std::string problem = apply(name, value, o);
    if (!problem.empty()) return problem;
  }
  return {};
}

// parseOptions stores --video unchecked, so its caller has to ask here. The quoted text is cut to
// 40 bytes, which keeps the message short for a long wrong value.
std::string videoIdProblem(const std::string& id) {
  if (tv_owner_is_valid_video_id(id.c_str())) return {};
  return "\"" + id.substr(0, 40) +
         "\" is not a video id: it must be exactly 11 characters of A-Z, a-z, 0-9, \"_\" and "
         "\"-\".";
}

std::string commandHelp(Command command) {
  std::string out;
  if (command == Command::Play) {
    out +=
        "usage: tv-owner play --video ID [--start S] [--lang en|ro] [--volume N] [--mute]\n"
        "                     [--seconds N] [--playing-seconds N] [--snapshot FILE.png]\n"
        "                     [--stay] [--keep-going]\n"
        "                     [--host-env NAME=VALUE]... [--mapping NAME] [--mutex NAME]\n\n";
    wrap(&out,
         "Starts the host, asks it for the video and shows a status line (rewritten in place "
         "on a terminal; one line per change of the player's state into a file or pipe) until "
         "the video has played to its end, --seconds have passed (or --playing-seconds of "
         "the video), the host ends, or Ctrl-C. "
         "The player's state Failed ends the run after 5 s unless it recovers or --keep-going "
         "is given; --stay keeps it running after the end of the video.",
         0, 80);
  } else {
    out +=
        "usage: tv-owner view [--video ID] [--start S] [--lang en|ro] [--volume N] [--mute]\n"
        "                     [--scale F] [--playlist FILE] [--host-env NAME=VALUE]...\n"
        "                     [--mapping NAME] [--mutex NAME]\n\n";
    wrap(&out,
         "Opens a window that shows the host's frames as they arrive, with a status line "
         "(player state, frames per second, volume, video id), and steers the player with "
         "keys:",
         0, 80);
    out +=
        "  M          mute or unmute\n"
        "  + and -    volume up or down by 5\n"
        "  L          switch the page language (en, ro) and load the video again\n"
        "  N and P    next and previous video of the playlist\n"
        "  I          type a video id (Enter asks for it, Esc cancels)\n"
        "  Ctrl-V     ask for the video id on the clipboard\n"
        "  S          save the frame as tv-owner-YYYYMMDD-HHMMSS.png in the current folder\n"
        "  Esc, Q     quit; so do closing the window and Ctrl-C in the terminal\n";
    wrap(&out,
         "Every quit closes the host in order. A host that ends on its own is reported in the "
         "window with its exit code until you quit.",
         0, 80);
  }
  out += "\nOptions:\n";
  for (const OptionSpec& spec : OPTIONS) {
    // The same bit test as in parseOptions, so the help lists exactly the options that the command
    // accepts.
    if ((spec.commands & bitOf(command)) == 0) continue;
    std::string head = "  " + std::string(spec.name);
    if (spec.value != nullptr) head += std::string(" ") + spec.value;
    out += head + "\n";
    wrap(&out, spec.help, 6, 80);
  }
  out += hostFacts();
  out += exitStatusHelp(command);
  return out;
}

std::string overviewHelp() {
  std::string out =
      "usage: tv-owner play --video ID [options]   play a video and show a status line\n"
      "       tv-owner view [--video ID] [options]  watch the frames in a window, steer "
      "with keys\n"
      "       tv-owner png IN.bgra OUT.png          turn a raw 960 x 540 BGRA frame into a PNG\n"
      "       tv-owner clean [--dry-run]            remove what ended owners left behind\n"
      "       tv-owner help [play|view|png|clean]   this text, or a subcommand's\n\n";
  wrap(&out,
       "tv-owner is the owner application of the TV host: it creates the shared frame block "
       "and the frame mutex, starts the host beside it, and reads the frames. tv-owner play "
       "--help and tv-owner view --help list every option.",
       0, 80);
  out += hostFacts();
  return out;
}

// Returns an empty string when no host is found. `problem` may be null and is written only on
// failure, so a caller must not read it after success.
std::string findHost(std::string* problem) {
  std::vector<char> path(4096), err(8192);
  // The return makes a std::string from the buffer, so the path outlives the local vector.
  if (tv_owner_find_host(path.data(), path.size(), err.data(), err.size())) return path.data();
  if (problem != nullptr) *problem = err.data();
  return {};
}

std::string playerHost() { return plat::utf16ToUtf8(tv::PLAYER_HOST); }

namespace {

// The host name and port of a URL ("localhost:8443"), or the whole URL when it has
// no "//".
std::string addressOf(const std::string& url) {
  const size_t start = url.find("//");
  if (start == std::string::npos) return url;
  const size_t end = url.find_first_of("/?#", start + 2);
  return url.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

}  // namespace

// The HOME the host runs with: the last --host-env HOME=, else tv-owner's own.
std::optional<std::string> hostHome(const std::vector<std::string>& hostEnv) {
  std::optional<std::string> home;
  for (const std::string& entry : hostEnv) {
    // No break, so that a later entry replaces an earlier one. An explicit "HOME=" gives an empty
    // string, which still counts as set and keeps tv-owner's own HOME from being used.
    if (entry.starts_with("HOME=")) home = entry.substr(5);
  }
  if (!home) {
    if (const char* own = std::getenv("HOME")) home = own;
  }
  return home;
}

// Warns only about a HOME given with --host-env; an inherited one without a database passes in
// silence, as does a database folder that exists, whatever it holds.
std::string certificateDatabaseWarning(const std::vector<std::string>& hostEnv) {
  bool given = false;
  for (const std::string& entry : hostEnv) given = given || entry.starts_with("HOME=");
  const std::optional<std::string> home = hostHome(hostEnv);
  if (!given || !home) return {};
  // The bytes go through a u8string so that the path is read as UTF-8 on every system, not in the
  // process's code page.
  const fs::path db = fs::path(std::u8string(home->begin(), home->end())) / ".pki" / "nssdb";
  std::error_code ec;
  if (fs::is_directory(db, ec)) return {};
  const std::u8string dbText = db.u8string();
  return "HOME=" + *home + " holds no certificate database (" +
         std::string(dbText.begin(), dbText.end()) +
         "), so the engine there trusts no CA of your own; web/make-certs.sh CERT_DIR " + *home +
         " makes one.";
}

// Returns an empty string for a code it has no advice on, so a caller can append the result as it
// is. The certificate range is handled first because its advice depends on the HOME the host was
// given; the other codes need only the address.
std::string loadFailureHint(int code, const std::string& url,
                            const std::vector<std::string>& hostEnv) {
  const std::string address = addressOf(url);
  // Chromium's net errors: -200 to -299 are the certificate's.
  if (code <= -200 && code > -300) {
    std::string hint =
        "the engine did not accept the certificate of " + address +
        ". The Chromium engine trusts a CA of your own when it is in the NSS database of the "
        "HOME the host runs with; ";
    const std::optional<std::string> home = hostHome(hostEnv);
    // An empty HOME is treated like a missing one. Joined to the folder names it would give the
    // relative path ".pki/nssdb", and the test would look in the current folder.
    if (!home || home->empty()) {
      hint += "HOME was not set, so there was none.";
    } else {
      const fs::path db = fs::path(std::u8string(home->begin(), home->end())) / ".pki" / "nssdb";
      std::error_code ec;
      // Separates two causes that the error code alone does not: a database that lacks the CA, and
      // no database at all.
      const bool there = fs::is_directory(db, ec);
      const std::u8string dbText = db.u8string();
      hint += "that was HOME=" + *home + ", so " + std::string(dbText.begin(), dbText.end()) +
              (there ? ", which does not trust the CA of this certificate."
                     : ", which does not exist.");
    }
    return hint +
           " web/make-certs.sh CERT_DIR HOME_DIR makes a CA, a certificate and such a "
           "database; --host-env HOME=HOME_DIR gives it to the host.";
  }
  switch (code) {
    case -102:  // ERR_CONNECTION_REFUSED
    case -104:  // ERR_CONNECTION_FAILED
    case -109:  // ERR_ADDRESS_UNREACHABLE
    case -118:  // ERR_CONNECTION_TIMED_OUT
      return "nothing accepted a connection at " + address +
             ": is the player host running there? web/server.js serves the player page and "
             "test videos on this machine (scripts/demo.sh starts it with a test video).";
    case -105:  // ERR_NAME_NOT_RESOLVED
    case -137:  // ERR_NAME_RESOLUTION_FAILED
      return "the host name of " + address +
             " is not known here. The player host is a build setting, TV_PLAYER_HOST in CMake.";
    case -107:  // ERR_SSL_PROTOCOL_ERROR
      return "what answered at " + address +
             " does not speak HTTPS as the player host must; is it the player host?";
    default:
      return {};
  }
}

// Finds out by opening the file, and leaves things as they were where it can: an existing file
// keeps its content, and one made by the test is removed.
std::string checkWritable(const std::string& path) {
  const fs::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  // A link whose target is missing does not count as existing for fs::exists. Without the second
  // test the removal below would delete the user's link.
  const bool existed = fs::exists(p, ec) || fs::is_symlink(p, ec);
  if (existed && fs::is_directory(p, ec)) return "\"" + path + "\" is a folder, not a file.";
  {
    // Append mode creates a missing file but does not cut an existing one to nothing. The inner
    // block closes the file before the removal below, which Windows would refuse while it is open.
    std::ofstream probe(p, std::ios::binary | std::ios::app);
    if (!probe) {
      return "\"" + path + "\" cannot be written (is its folder there, and writable?).";
    }
  }
  if (!existed) fs::remove(p, ec);
  return {};
}

}  // namespace tvowner
