// The program's entry, through the calls it is given: it narrows the DLL search, asks for each
// mitigation and loads the system's libraries by their full path; a call that is missing (an
// older Windows) or refused costs its own protection only, and the entry goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SystemLibrary.h"

using namespace ClassLib;

namespace {

// The calls of the fake kernel32, as bits.
enum Kernel32Call : unsigned {
  kDefaultDllDirectories = 1u << 0,
  kDllDirectory = 1u << 1,
  kLoadLibrary = 1u << 2,
  kDepPolicy = 1u << 3,
  kMitigationPolicy = 1u << 4,
};

// What the fake kernel32 was asked, in order, and which of its calls fails.
std::vector<std::string> asked;
unsigned failing = 0;

std::string Hex(unsigned long long value) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", value);
  return text;
}

std::string Narrow(const wchar_t* text) { return std::string(text, text + lstrlenW(text)); }

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags) {
  asked.push_back("SetDefaultDllDirectories " + Hex(flags));
  return !(failing & kDefaultDllDirectories);
}
BOOL WINAPI FakeSetDllDirectory(LPCWSTR folder) {
  asked.push_back("SetDllDirectoryW \"" + Narrow(folder) + "\"");
  return !(failing & kDllDirectory);
}
HMODULE WINAPI FakeLoadLibraryEx(LPCWSTR path, HANDLE file, DWORD flags) {
  asked.push_back("LoadLibraryExW " + Narrow(path) + (file ? " with a file" : "") + " " + Hex(flags));
  return failing & kLoadLibrary ? nullptr : GetModuleHandleW(nullptr);
}
BOOL WINAPI FakeSetProcessDEPPolicy(DWORD flags) {
  asked.push_back("SetProcessDEPPolicy " + Hex(flags));
  return !(failing & kDepPolicy);
}
BOOL WINAPI FakeSetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size) {
  const std::string flags = size == sizeof(DWORD) ? Hex(*static_cast<const DWORD*>(buffer)) : "of " + std::to_string(size) + " bytes";
  asked.push_back("SetProcessMitigationPolicy " + std::to_string(policy) + " " + flags);
  return !(failing & kMitigationPolicy);
}

std::string SystemFolder() {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return Narrow(folder);
}

struct StartCase {
  const char* what;
  unsigned missing;  // calls this Windows lacks
  unsigned refused;  // calls that fail
};

}  // namespace

TEST(Startup, AsksForEachProtectionAndGoesOnWhenOneIsMissingOrRefused) {
  const StartCase cases[] = {
      {"every call there and succeeding", 0, 0},
      {"SetDefaultDllDirectories missing (Windows 7 without its update)", kDefaultDllDirectories, 0},
      {"SetDefaultDllDirectories refused", 0, kDefaultDllDirectories},
      {"SetDllDirectoryW refused", 0, kDllDirectory},
      {"SetDefaultDllDirectories missing and SetDllDirectoryW refused", kDefaultDllDirectories, kDllDirectory},
      {"SetProcessDEPPolicy missing", kDepPolicy, 0},
      {"SetProcessDEPPolicy refused", 0, kDepPolicy},
      {"SetProcessMitigationPolicy missing (before Windows 8)", kMitigationPolicy, 0},
      {"SetProcessMitigationPolicy refused", 0, kMitigationPolicy},
      {"no library can be loaded", 0, kLoadLibrary},
      {"every call that can be missing missing", kDefaultDllDirectories | kDepPolicy | kMitigationPolicy, 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TStartupCalls calls{
        .SetDefaultDllDirectories = c.missing & kDefaultDllDirectories ? nullptr : FakeSetDefaultDllDirectories,
        .SetDllDirectoryW = FakeSetDllDirectory,
        .LoadLibraryExW = FakeLoadLibraryEx,
        .SetProcessDEPPolicy = c.missing & kDepPolicy ? nullptr : FakeSetProcessDEPPolicy,
        .SetProcessMitigationPolicy = c.missing & kMitigationPolicy ? nullptr : FakeSetProcessMitigationPolicy,
    };
    asked.clear();
    failing = c.refused;

    SecureProcess(calls);

    // The search narrowed to the system folder; failing that, the working folder out of it.
    std::vector<std::string> expected;
    if (calls.SetDefaultDllDirectories) expected.push_back("SetDefaultDllDirectories 0x800");  // SYSTEM32
    const bool narrowed = calls.SetDefaultDllDirectories && !(failing & kDefaultDllDirectories);
    if (!narrowed) expected.push_back("SetDllDirectoryW \"\"");
    // DEP for good and no ATL thunk emulation, on 32-bit (a 64-bit process always has DEP).
    if (sizeof(void*) == 4 && calls.SetProcessDEPPolicy) expected.push_back("SetProcessDEPPolicy 0x3");
    // The image-load policy (10): no remote images, none with a low label, system32 first.
    if (calls.SetProcessMitigationPolicy) expected.push_back("SetProcessMitigationPolicy 10 0x7");
    // Where the search is not narrowed, each library loaded now by its full path, and its own
    // dependencies from its folder (LOAD_WITH_ALTERED_SEARCH_PATH) instead of the program's.
    // Narrowed, none is loaded before it is used.
    if (!narrowed) {
      for (const char* dll : {"uxtheme.dll", "msimg32.dll", "shcore.dll"})
        expected.push_back("LoadLibraryExW " + SystemFolder() + "\\" + dll + " 0x8");
    }
    EXPECT_EQ(asked, expected);
  }
}
