#include "launch_options.h"

#include "engine/cef_capi.h"

namespace tv::chromium {

namespace {

constexpr const char* DEFAULT_BINARIES[] = {"/usr/lib/chromium/chromium", "/usr/bin/chromium"};

// Features that would reach out to the network or show first-run surfaces.
constexpr std::string_view ENGINE_DISABLED_FEATURES =
    "Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions";

// Switches whose meaning belongs to the engine: an application's copy is dropped so
// that it cannot take the page out of its window on the X server or turn the DevTools
// pipe off.
bool isEngineOwnedSwitch(std::string_view name) {
  constexpr std::string_view OWNED[] = {"headless",
                                        "remote-debugging-pipe",
                                        "user-data-dir",
                                        "ozone-platform",
                                        "app",
                                        "kiosk",
                                        "start-fullscreen",
                                        "start-maximized",
                                        "window-size",
                                        "window-position",
                                        "force-device-scale-factor"};
  for (std::string_view owned : OWNED) {
    if (name == owned) return true;
  }
  return false;
}

std::string switchText(std::string_view name, std::string_view value, bool hasValue) {
  std::string text = "--";
  text += name;
  if (hasValue && !value.empty()) {
    text += '=';
    text += value;
  }
  return text;
}

void appendFeatureList(std::string& list, std::string_view more) {
  if (more.empty()) return;
  if (!list.empty()) list += ',';
  list += more;
}

// Chromium's --log-level: 0 info, 1 warning, 2 error, 3 fatal.
int chromiumLogLevel(int cefSeverity) {
  switch (cefSeverity) {
    case LOGSEVERITY_VERBOSE:
    case LOGSEVERITY_INFO:
      return 0;
    case LOGSEVERITY_WARNING:
      return 1;
    case LOGSEVERITY_FATAL:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

std::string chooseChromiumBinary(const char* variableValue,
                                 const std::function<bool(const std::string&)>& isExecutable,
                                 std::string* error) {
  if (variableValue != nullptr && variableValue[0] != '\0') {
    const std::string path(variableValue);
    // A relative name would be looked up from whatever the working directory is.
    if (path[0] != '/') {
      if (error) *error = std::string(CHROMIUM_BINARY_VARIABLE) + " is not an absolute path";
      return {};
    }
    if (!isExecutable(path)) {
      if (error) *error = std::string(CHROMIUM_BINARY_VARIABLE) + " names no executable file";
      return {};
    }
    return path;
  }
  for (const char* candidate : DEFAULT_BINARIES) {
    if (isExecutable(candidate)) return candidate;
  }
  if (error) {
    *error = "no Chromium at /usr/lib/chromium/chromium or /usr/bin/chromium; set " +
             std::string(CHROMIUM_BINARY_VARIABLE);
  }
  return {};
}

std::vector<std::string> chromiumArguments(const LaunchSettings& settings) {
  std::vector<std::string> args = {
      // A closed network: nothing of Chromium's own may call home or wait for it.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-domain-reliability",
      "--no-pings",
      "--metrics-recording-only",
      "--disable-breakpad",
      // No first-run, default-browser or search-engine surfaces, no extensions.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-search-engine-choice-screen",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
      // Credentials stay in the profile instead of reaching for a desktop keyring.
      "--password-store=basic",
      // No bar above the page (about flags such as --no-sandbox) and no offer to
      // restore pages after Chromium was killed: nothing may push the page down.
      "--test-type",
      "--hide-crash-restore-bubble",
      // The X server has no GPU: the page is drawn in software into its window.
      "--disable-gpu",
      "--disable-gpu-compositing",
      // A failed page stays failed: an error page that reloads by itself would report
      // the same failure again and again.
      "--disable-auto-reload",
      // The one view must keep painting at full rate although no window is on screen.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--disable-hang-monitor",
      // A dialog Chromium shows over the page (while the client's handler decides)
      // vanishes at once when it is answered, rather than fading out over frames that
      // would reach the client after the dialog was reported closed.
      "--wm-window-animations-disabled",
  };

  const std::string& locale = settings.locale.empty() ? std::string("en-US") : settings.locale;
  args.push_back("--lang=" + locale);
  args.push_back("--accept-lang=" +
                 (settings.acceptLanguages.empty() ? locale : settings.acceptLanguages));
  if (settings.logToStderr) {
    args.push_back("--enable-logging=stderr");
    args.push_back("--log-level=" + std::to_string(chromiumLogLevel(settings.logSeverity)));
  }

  std::string disabledFeatures(ENGINE_DISABLED_FEATURES);
  for (const CommandLineSwitch& s : settings.appSwitches) {
    if (s.name.empty() || isEngineOwnedSwitch(s.name)) continue;
    if (s.name == "disable-features") {
      appendFeatureList(disabledFeatures, s.value);
      continue;
    }
    args.push_back(switchText(s.name, s.value, s.hasValue));
  }
  args.push_back("--disable-features=" + disabledFeatures);

  // One app window (no tabs, bars or frame without a window manager) at the corner of
  // the X server's screen, whose page is the whole window, one pixel per pixel.
  args.push_back("--ozone-platform=x11");
  args.push_back("--app=data:,");
  args.push_back("--window-position=0,0");
  args.push_back("--window-size=" + std::to_string(settings.windowWidth) + "," +
                 std::to_string(settings.windowHeight));
  args.push_back("--force-device-scale-factor=1");
  args.push_back("--remote-debugging-pipe");
  args.push_back("--user-data-dir=" + settings.userDataDir);
  if (settings.noSandbox) args.push_back("--no-sandbox");
  return args;
}

}  // namespace tv::chromium
