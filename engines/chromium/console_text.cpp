/*
 * Flattens console arguments and exceptions into plain message text, and maps the protocol's two
 * severity vocabularies onto CEF's levels. The functions are stateless and have a fallback for
 * input they don't recognise.
 */
#include "console_text.h"

namespace tv::chromium {

namespace {

// The order of the checks decides the result: a string returns its value even when that is empty,
// and unserializable values come before descriptions, so a bigint "123n" gives "123" while "-0"
// stays as it is. The bare type name is the last resort.
std::string argumentText(const ConsoleArgument& arg) {
  if (arg.type == "string") return arg.value;
  if (arg.type == "undefined") return "undefined";
  if (arg.type == "object" && arg.subtype == "null") return "null";
  if (!arg.unserializableValue.empty()) {
    // BigInt values are written "123n" in the protocol but "123" in the console text.
    if (arg.type == "bigint" && arg.unserializableValue.back() == 'n') {
      return arg.unserializableValue.substr(0, arg.unserializableValue.size() - 1);
    }
    return arg.unserializableValue;
  }
  if (arg.type == "number" || arg.type == "boolean") {
    if (!arg.description.empty()) return arg.description;
    if (arg.hasValue) return arg.value;
  }
  if (!arg.description.empty()) return arg.description;
  if (arg.hasValue) return arg.value;
  return arg.type;
}

}  // namespace

std::string consoleMessageText(const std::vector<ConsoleArgument>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += argumentText(args[i]);
  }
  return text;
}

cef_log_severity_t consoleApiSeverity(std::string_view type) {
  if (type == "debug") return LOGSEVERITY_DEBUG;
  if (type == "warning") return LOGSEVERITY_WARNING;
  if (type == "error" || type == "assert") return LOGSEVERITY_ERROR;
  // Types not listed above, "log" among them, count as INFO.
  return LOGSEVERITY_INFO;
}

cef_log_severity_t logEntrySeverity(std::string_view level) {
  if (level == "verbose") return LOGSEVERITY_DEBUG;
  if (level == "warning") return LOGSEVERITY_WARNING;
  if (level == "error") return LOGSEVERITY_ERROR;
  return LOGSEVERITY_INFO;
}

// With text "Uncaught" and description "TypeError: x\n    at f" this gives "Uncaught TypeError:
// x". An empty description adds nothing, not even the space.
std::string uncaughtExceptionText(std::string_view text, std::string_view description) {
  std::string message(text.empty() ? std::string_view("Uncaught") : text);
  const std::string_view firstLine = description.substr(0, description.find('\n'));
  if (!firstLine.empty()) {
    message += ' ';
    message += firstLine;
  }
  return message;
}

}  // namespace tv::chromium
