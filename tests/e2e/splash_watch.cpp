// Runs the helper once in a working folder and tells what a user would have seen:
//   splash_watch <Reiniciar.exe> <working folder>
// Besides the report it prints one line "@shown LEFT TOP WIDTH HEIGHT" the moment the splash
// appears, so that a script can take screenshots of it. Exits with the helper's status.
#include <windows.h>

#include <cstdio>
#include <string>

#include "helper_run.h"
#include "launch_record.h"
#include "text.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);  // the script reacts to lines as they come
}

std::string seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    say("usage: splash_watch <Reiniciar.exe> <working folder>");
    return 2;
  }
  const std::wstring helper_program = e2e::windows_path(argv[1]);
  const std::wstring folder = e2e::windows_path(argv[2]);

  e2e::HelperRun helper(helper_program, folder);
  say("started " + e2e::narrow(helper_program) + " in " + e2e::narrow(folder));
  HWND window = helper.wait_for_window(15000);
  if (!window) {
    say("no splash window (class TFrmPrincipal) appeared");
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

  const std::optional<DWORD> status = helper.wait_for_exit(30000);
  if (!status) {
    say("the helper was still running after 30 s; ending it");
    return 1;
  }
  const double since_show = helper.exited_ms() - (window ? helper.shown_ms() : helper.started_ms());
  say("helper ended with exit status " + std::to_string(*status) + ", " + seconds(since_show) +
      (window ? " after the splash was shown" : " after start"));

  // The helper does not wait for the main application to write its record.
  const std::vector<e2e::Launch> launches = e2e::read_launches_when_written(folder);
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
