// Which Chromium runs, and with which switches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::chromium {

// The environment variable that names the Chromium executable (an absolute path) on
// systems where it is not at one of Debian's places.
inline constexpr char CHROMIUM_BINARY_VARIABLE[] = "TV_CEF_CHROMIUM";
// The environment variable that names a file to which Chromium's own log (its
// standard error) is appended; without it that output is discarded.
inline constexpr char CHROMIUM_LOG_VARIABLE[] = "TV_CEF_CHROMIUM_LOG";
// The environment variable that names the X server executable (an absolute path);
// without it, Debian's Xvfb.
inline constexpr char XVFB_BINARY_VARIABLE[] = "TV_CEF_XVFB";
inline constexpr char DEFAULT_XVFB_BINARY[] = "/usr/bin/Xvfb";

// The Chromium executable: the variable's value when it is set (it must then be an
// absolute path to an executable file; nothing else is tried), else the first of
// Debian's /usr/lib/chromium/chromium and /usr/bin/chromium that is executable.
// Empty when there is none; `error` then says why.
std::string chooseChromiumBinary(const char* variableValue,
                                 const std::function<bool(const std::string&)>& isExecutable,
                                 std::string* error);

struct CommandLineSwitch {
  std::string name;  // without leading dashes
  std::string value;
  bool hasValue = false;
};

struct LaunchSettings {
  std::string userDataDir;  // the profile folder; must not be empty
  int windowWidth = 960;    // the page window's first size, until the view is known
  int windowHeight = 540;
  std::string locale;           // the user interface language, e.g. "en-US"
  std::string acceptLanguages;  // the languages pages are asked for; empty: locale
  bool noSandbox = false;
  bool logToStderr = false;                    // Chromium's log goes to its standard error
  int logSeverity = 0;                         // CEF's log severity for that log
  std::vector<CommandLineSwitch> appSwitches;  // from on_before_command_line_processing
};

// Chromium's arguments (without the program itself). The engine's quiet-network
// defaults come first, then the application's switches, then the switches the engine
// cannot do without (one app window on the X server, the pipe, the profile, the
// sandbox), which win over any earlier occurrence. Feature lists given both by the
// engine and by the application are merged, since Chromium only reads the last
// occurrence of a switch.
std::vector<std::string> chromiumArguments(const LaunchSettings& settings);

}  // namespace tv::chromium
