// The end-to-end probe: a GoogleTest program that runs the helper and checks it from outside.
// Usage: reiniciar_e2e [gtest options] --helper=<Reiniciar.exe> --stand-in=<stand-in exe>
// The rows that hold the main application's start need the hold in the environment
// (support/start_hold.h).
//        [--planted-library=<a library that records its loads, for the helper's architecture>]
//        [--planted-control=<a program that loads a planted library by its bare name, of that architecture>]
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>

#include "probe.h"
#include "registry.h"
#include "start_hold.h"
#include "text.h"

namespace e2e {

static ProbeConfig config;
const ProbeConfig& probe_config() { return config; }

}  // namespace e2e

int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument.starts_with(L"--helper="))
      e2e::config.helper = e2e::windows_path(argument.substr(9));
    else if (argument.starts_with(L"--stand-in="))
      e2e::config.stand_in = e2e::windows_path(argument.substr(11));
    else if (argument.starts_with(L"--planted-library="))
      e2e::config.planted_library = e2e::windows_path(argument.substr(18));
    else if (argument.starts_with(L"--planted-control="))
      e2e::config.planted_control = e2e::windows_path(argument.substr(18));
  }
  if (e2e::config.helper.empty() || e2e::config.stand_in.empty()) {
    std::fputs("usage: reiniciar_e2e --helper=<Reiniciar.exe> --stand-in=<stand-in exe>\n",
               stderr);
    return 2;
  }
  DWORD binary_type = 0;
  e2e::config.helper_emulated = GetBinaryTypeW(e2e::config.helper.c_str(), &binary_type) &&
                                binary_type == SCS_32BIT_BINARY && e2e::thirty_two_bit_code_emulated().value_or(false);
  std::printf("the helper runs %s\n", e2e::config.helper_emulated ? "under the 32-bit emulator" : "natively");
  // A run that was killed cannot have put back what it changed: start from the settings
  // every test assumes.
  e2e::reset_display_settings();
  e2e::StartHold::remove_leftover();
  // The probe's first look for a window makes its own way to the display, which takes tens of
  // milliseconds: made here, so that no run's show is seen through it.
  e2e::visible_top_level_windows();
  FindWindowExW(nullptr, nullptr, e2e::kSplashWindowClass, nullptr);
  const int failed = RUN_ALL_TESTS();
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fputs("no test matches the filter\n", stderr);  // a typo must not pass silently
    return 3;
  }
  return failed;
}
