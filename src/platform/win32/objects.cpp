#include "platform/win32/objects.h"

#include <string>

#include "platform/platform.h"

namespace tv::platform {

// A backslash separates the kernel's namespaces: after "Local\" (this session's
// objects, where a name without a prefix lands too) or "Global\" (every session's) it
// is how a name chooses one; anywhere else it names a folder of the kernel's that
// does not exist, and the object can be neither created nor opened.
std::string objectNameProblem(std::u16string_view name) {
  if (name.empty()) return "is empty";
  if (name.find(u'\0') != std::u16string_view::npos) return "holds a NUL character";
  if (name.size() > MAX_PATH) return "is longer than " + std::to_string(MAX_PATH) + " UTF-16 units";
  std::u16string_view rest = name;
  for (const std::u16string_view prefix : {u"Local\\", u"Global\\"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (rest.empty()) return "is empty after its namespace";
  if (rest.find(u'\\') != std::u16string_view::npos) {
    return "holds a \"\\\" other than after \"Local\" or \"Global\"";
  }
  return {};
}

}  // namespace tv::platform

namespace tv::platform::win32 {

// wchar_t is 16 bits on Windows; the units are copied one by one, values unchanged.
std::wstring toWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string fromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::optional<std::wstring> kernelObjectName(std::u16string_view name) {
  if (!objectNameProblem(name).empty()) return std::nullopt;
  return toWide(name);
}

bool isAbsolutePath(std::u16string_view path) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && path[1] == u':' && separator(path[2])) {
    const char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace tv::platform::win32
