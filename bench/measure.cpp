// Measuring probe: runs one program under the same Wine prefix, watched from outside by the
// end-to-end tests' own support (tests/e2e/support), and prints what it saw as one line of
// JSON for the benchmark, the soak and the fault run.
//
//   measure --program=EXE --folder=DIR [--window-class=NAME] [--main-application=FILE]
//           [--request=close|dblclick --request-at=MS] [--timeout=MS]
//       Copies FILE (the stand-in, or any file) into DIR as the main application, then runs
//       EXE with DIR as its working directory; its window is the one of class NAME (by
//       default the helper's splash). With --request, sends a close request or a real
//       double-click on the window's background MS after the start. Once the program has
//       ended, it reads the starts that the stand-in recorded in DIR.
//
//   measure --shell-open --folder=DIR --main-application=FILE
//       Copies FILE into DIR as the main application and opens it with "1" through the
//       shell as the helper does, from DIR, and prints when the call began and returned and
//       the start that the opened program recorded: how a shell call's return relates to
//       that start.
//
// Times are milliseconds on the wall clock that every process of the prefix shares
// (GetSystemTimePreciseAsFileTime), as the stand-in records its start; a moment not seen is
// null.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper_run.h"
#include "launch_record.h"
#include "text.h"
#include "watch.h"

namespace {

using Options = std::map<std::wstring, std::wstring>;

// "--name=value" and "--name" arguments; anything else is a usage error.
std::optional<Options> parse_options(int count, wchar_t** arguments) {
  Options options;
  for (int index = 1; index < count; ++index) {
    const std::wstring argument = arguments[index];
    if (!argument.starts_with(L"--")) return std::nullopt;
    const size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos)
      options[argument.substr(2)] = L"";
    else
      options[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
  }
  return options;
}

// The value given as --name=value, or `fallback` when there is none.
std::wstring option(const Options& options, const wchar_t* name, const wchar_t* fallback = L"") {
  const auto found = options.find(name);
  return found == options.end() ? std::wstring(fallback) : found->second;
}

// One JSON object, written member by member.
class Json {
 public:
  Json& number(const char* key, double value) { return raw(key, format("%.3f", value)); }
  Json& count(const char* key, unsigned long long value) { return raw(key, format("%llu", value)); }
  Json& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
  Json& moment(const char* key, std::optional<double> value) {
    return value ? number(key, *value) : raw(key, "null");
  }
  Json& text(const char* key, const std::wstring& value) { return raw(key, quoted(value)); }
  Json& raw(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "{\"" : ",\"") + std::string(key) + "\":" + json;
    return *this;
  }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  static std::string format(const char* pattern, auto value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
  }
  static std::string quoted(const std::wstring& value) {
    std::string json = "\"";
    for (char c : e2e::narrow(value)) {
      if (c == '"' || c == '\\')
        json += {'\\', c};
      else if (static_cast<unsigned char>(c) < 0x20)
        json += format("\\u%04x", static_cast<unsigned>(c));
      else
        json += c;
    }
    return json + "\"";
  }
  std::string text_;
};

// The starts recorded in `folder`, once every start made so far has written its line.
std::string launches_json(const std::wstring& folder) {
  std::string json = "[";
  for (const e2e::Launch& launch : e2e::read_launches_when_written(folder)) {
    if (json.size() > 1) json += ",";
    json += Json()
                .number("start", e2e::filetime_ms(launch.start_filetime))
                .text("command_line", launch.command_line)
                .text("arguments", e2e::argument_part(launch.command_line))
                .text("directory", launch.directory)
                .flag("in_working_folder", e2e::same_path(launch.directory, folder))
                .text("program", launch.program)
                .str();
  }
  return json + "]";
}

void print_line(const Json& json) {
  std::fputs((json.str() + "\n").c_str(), stdout);
}

int run_and_watch(const Options& options) {
  const std::wstring program = e2e::windows_path(option(options, L"program"));
  const std::wstring folder = e2e::windows_path(option(options, L"folder"));
  const std::wstring main_application = e2e::windows_path(option(options, L"main-application"));
  const std::wstring request = option(options, L"request");
  e2e::WatchOptions watching;
  watching.request_at_ms = _wtof(option(options, L"request-at", L"0").c_str());
  watching.timeout_ms = _wtof(option(options, L"timeout", L"20000").c_str());
  if (request == L"close") watching.request = e2e::WatchOptions::Request::close;
  if (request == L"dblclick") watching.request = e2e::WatchOptions::Request::double_click;
  if (program.empty() || folder.empty() ||
      (!request.empty() && watching.request == e2e::WatchOptions::Request::none)) {
    std::fputs("measure: missing or unknown option\n", stderr);
    return 2;
  }
  if (!main_application.empty()) e2e::install_main_application(main_application, folder);

  e2e::HelperRun run(program, folder, option(options, L"window-class", e2e::kSplashWindowClass));
  const e2e::RunObservation seen = e2e::watch(run, watching);
  print_line(Json()
                 .count("status", seen.status)
                 .flag("timed_out", seen.timed_out)
                 .number("start", seen.start)
                 .number("created", seen.created)
                 .moment("hidden_until", seen.hidden_until)
                 .moment("shown", seen.shown)
                 .raw("first_alpha", seen.first_alpha ? std::to_string(*seen.first_alpha) : "null")
                 .moment("full_alpha", seen.full_alpha)
                 .moment("exit_seen", seen.exit_seen)
                 .moment("exited", seen.exited)
                 .flag("request_sent", seen.request_sent)
                 .moment("request", seen.request)
                 .number("cpu_running", seen.cpu_running)
                 .number("cpu_after", seen.cpu_after)
                 .count("peak_working_set", seen.peak_working_set)
                 .count("peak_pagefile", seen.peak_pagefile)
                 .moment("other_window", seen.other_window)
                 .text("other_window_text", seen.other_window_text)
                 .text("main_application", e2e::kMainApplicationFile)
                 .raw("launches", launches_json(folder)));
  return 0;
}

SIZE_T private_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? counters.PagefileUsage
             : 0;
}

int open_through_shell(const std::wstring& folder, const std::wstring& main_application) {
  if (folder.empty() || main_application.empty()) {
    std::fputs("measure: --shell-open needs --folder and --main-application\n", stderr);
    return 2;
  }
  e2e::install_main_application(main_application, folder);
  // The opened program inherits this working folder, as it inherits the helper's.
  if (!SetCurrentDirectoryW(folder.c_str())) {
    std::fputs("measure: cannot enter the folder\n", stderr);
    return 2;
  }
  const std::wstring program = folder + L"\\" + e2e::kMainApplicationFile;
  const SIZE_T private_before = private_bytes();
  const double began = e2e::now_ms();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", program.c_str(), L"1", nullptr, SW_SHOW));
  const double returned = e2e::now_ms();
  // What the shell call itself costs in private memory, for the benchmark's memory figures.
  const SIZE_T private_after = private_bytes();
  print_line(Json()
                 .raw("shell_result", std::to_string(static_cast<long long>(result)))
                 .number("call_began", began)
                 .number("call_returned", returned)
                 .count("private_before", private_before)
                 .count("private_after", private_after)
                 .raw("launches", launches_json(folder)));
  return 0;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  const auto options = parse_options(count, arguments);
  if (!options) {
    std::fputs("measure: arguments are --name=value or --name\n", stderr);
    return 2;
  }
  try {
    if (options->contains(L"shell-open")) {
      return open_through_shell(e2e::windows_path(option(*options, L"folder")),
                                e2e::windows_path(option(*options, L"main-application")));
    }
    return run_and_watch(*options);
  } catch (const std::exception& error) {  // a file that cannot be copied, a program that cannot start
    std::fprintf(stderr, "measure: %s\n", error.what());
    return 2;
  }
}
