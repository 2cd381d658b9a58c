#include "test_environment.h"

#include <windows.h>
// After <windows.h>, which it builds on.
#include <aclapi.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace tv::testing {

// LoadLibraryW and CreateProcessW want backslashes; a cross build writes paths of
// the machine it ran on, "/work/...", which Wine shows as "Z:\work\...".
std::string buildPath(const std::string& path) {
  std::string native = path.starts_with("/") ? "Z:" + path : path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// The C runtime keeps a copy of the environment for getenv(); _wputenv_s changes
// both that copy and the process's own block, which child processes inherit. An
// empty value removes a variable there.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  auto wide = [](const std::string& utf8) {
    const std::u16string units = tv::platform::utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
  };
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

bool isFolderOfThisUserOnly(const std::string& path) {
  const std::u16string units = tv::platform::utf8ToUtf16(path);
  const std::wstring native(units.begin(), units.end());
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BYTE userBytes[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD size = 0;
  HANDLE token = nullptr;
  bool ok = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
            GetTokenInformation(token, TokenUser, userBytes, sizeof userBytes, &size);
  if (token != nullptr) CloseHandle(token);
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ok = ok && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
  PSID user = ok ? reinterpret_cast<TOKEN_USER*>(userBytes)->User.Sid : nullptr;
  // No DACL at all would grant everybody everything.
  ok = ok && EqualSid(owner, user) && dacl != nullptr;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    ok = GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    if (ok && ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      ok = EqualSid(sid, user) || EqualSid(sid, system);
    }
  }
  LocalFree(descriptor);
  return ok;
}

}  // namespace tv::testing
