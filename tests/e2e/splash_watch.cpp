// Runs the helper once in a working folder and tells what a user would have seen:
//   splash_watch [--dpi N] [--main-application FILE] [--close-when FILE]
//                <Reiniciar.exe> <working folder>
// --dpi N shows it as on a display of N dots per inch (96 is 100 %; put back afterwards);
// --main-application copies FILE into the working folder as the main application first;
// --close-when asks the helper to close as soon as FILE exists (a script that has seen what
// it wanted creates it), instead of letting it run its course.
// Besides the report it prints one line "@shown LEFT TOP WIDTH HEIGHT" the moment the splash
// appears, so that a script can look at it. Exits with the helper's status.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>

#include "helper_run.h"
#include "launch_record.h"
#include "registry.h"
#include "text.h"

namespace {

constexpr char kUsage[] =
    "usage: splash_watch [--dpi N] [--main-application FILE] [--close-when FILE] "
    "<Reiniciar.exe> <working folder>";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);  // the script reacts to lines as they come
}

std::string seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  return text;
}

struct Options {
  std::wstring helper;
  std::wstring folder;
  DWORD dpi = 0;  // 0: as the display is
  std::wstring main_application;
  std::wstring close_when;
};

std::optional<Options> parse(int argc, wchar_t** argv) {
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == L"--dpi" && has_value) {
      options.dpi = std::wcstoul(argv[++i], nullptr, 10);
      if (options.dpi == 0) return std::nullopt;
    } else if (argument == L"--main-application" && has_value) {
      options.main_application = e2e::windows_path(argv[++i]);
    } else if (argument == L"--close-when" && has_value) {
      options.close_when = e2e::windows_path(argv[++i]);
    } else if (!argument.starts_with(L"--") && positional < 2) {
      (positional++ == 0 ? options.helper : options.folder) = e2e::windows_path(argument);
    } else {
      return std::nullopt;
    }
  }
  if (positional != 2) return std::nullopt;
  return options;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int watch(const Options& options) {
  if (!options.main_application.empty())
    e2e::install_main_application(options.main_application, options.folder);

  e2e::HelperRun helper(options.helper, options.folder);
  say("started " + e2e::narrow(options.helper) + " in " + e2e::narrow(options.folder) +
      (options.dpi ? " at " + std::to_string(options.dpi) + " DPI" : ""));
  HWND window = helper.wait_for_window(15000);
  if (!window) {
    say("no splash window (class " + e2e::narrow(e2e::kSplashWindowClass) + ") appeared");
  } else {
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    say("@shown " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(width) + " " + std::to_string(height));
    BYTE alpha = 0;
    GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr);
    say("splash shown " + seconds(helper.shown_ms() - helper.started_ms()) +
        " after start: window \"" + e2e::narrow(e2e::text_of(window)) + "\" of class " +
        e2e::narrow(e2e::class_name_of(window)) + " at " + std::to_string(rect.left) + "," +
        std::to_string(rect.top) + ", " + std::to_string(width) + "x" + std::to_string(height) +
        ", opacity " + std::to_string(alpha) + " of 255");
  }

  std::optional<DWORD> status;
  if (window && !options.close_when.empty()) {
    while (!(status = helper.wait_for_exit(10)) && !exists(options.close_when)) {
    }
    if (!status) {
      say("close requested");
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  }
  if (!status) status = helper.wait_for_exit(30000);
  if (!status) {
    say("the helper was still running after 30 s; ending it");
    return 1;
  }
  const double since_show = helper.exited_ms() - (window ? helper.shown_ms() : helper.started_ms());
  say("helper ended with exit status " + std::to_string(*status) + ", " + seconds(since_show) +
      (window ? " after the splash was shown" : " after start"));

  // The helper does not wait for the main application to write its record.
  const std::vector<e2e::Launch> launches = e2e::read_launches_when_written(options.folder);
  if (launches.empty()) say("main application: not started");
  for (const e2e::Launch& launch : launches) {
    const double at = e2e::filetime_ms(launch.start_filetime);
    say("main application started " +
        seconds(at - (window ? helper.shown_ms() : helper.started_ms())) +
        (window ? " after the splash was shown" : " after start") + " with parameters \"" +
        e2e::narrow(e2e::argument_part(launch.command_line)) + "\"");
    say("  command line: " + e2e::narrow(launch.command_line));
    say("  working directory: " + e2e::narrow(launch.directory));
  }
  return static_cast<int>(*status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    say(kUsage);
    return 2;
  }
  try {
    if (options->dpi) {
      const e2e::RegistryOverride display = e2e::display_dpi(options->dpi);
      return watch(*options);
    }
    return watch(*options);
  } catch (const std::exception& error) {  // a setting or a file that cannot be written
    say(std::string("splash_watch: ") + error.what());
    return 1;
  }
}
