// Console messages as CEF's on_console_message reports them, built from the
// DevTools protocol's console and log events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/cef_capi.h"

namespace tv::chromium {

// One argument of a console call, already reduced to what its text form needs.
struct ConsoleArgument {
  std::string type;                 // RemoteObject type: string, number, object, ...
  std::string subtype;              // e.g. "null" for an object
  std::string value;                // a string's value, or a primitive's JSON text
  std::string unserializableValue;  // NaN, Infinity, -0, 123n
  std::string description;          // the object's description ("Array(3)", ...)
  bool hasValue = false;
};

// The message text as Chromium gives it to the embedder: each argument in its string
// form, separated by single spaces (format specifiers are not applied).
std::string consoleMessageText(const std::vector<ConsoleArgument>& args);

// Runtime.consoleAPICalled's type ("log", "warning", ...) to CEF's severity.
cef_log_severity_t consoleApiSeverity(std::string_view type);

// Log.entryAdded's level ("verbose", "info", "warning", "error") to CEF's severity.
cef_log_severity_t logEntrySeverity(std::string_view level);

// The first line of an exception's description, as "Uncaught TypeError: x" reads.
std::string uncaughtExceptionText(std::string_view text, std::string_view description);

}  // namespace tv::chromium
