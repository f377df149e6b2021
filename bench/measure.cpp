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
//   measure --looks --program=EXE --folder=DIR [--window-class=NAME] [--dpi=N]
//           [--styles=off] [--from=MS] [--until=MS] [--save-to=DIR]
//       Runs EXE in DIR (no main application) at N DPI (96 by default) with visual styles
//       on or off, and takes screen shots of its window, one after the other, from the show
//       (or --from MS after it) until MS after it (4800 by default: before the relaunch); prints what
//       the indicator's square, the rest of the window and its opacity showed, in order: each
//       stretch of shots with the same look, a hash of its pixels (the opacity's value), from
//       its first shot to its last. Two programs that show the same looks show the same pixels. With --save-to, the shots
//       that showed a new look are written there (the first few), as SHOT-HASH.bmp.
//
// Times are milliseconds on the wall clock that every process of the prefix shares
// (GetSystemTimePreciseAsFileTime), as the stand-in records its start; a moment not seen is
// null.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_run.h"
#include "launch_record.h"
#include "registry.h"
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

// The pixels of the screen in rect, one 32-bit word each, row by row (empty if unreadable).
std::vector<DWORD> screen_pixels(const RECT& rect) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  ClassLib::ScopedGetDC screen(nullptr);
  ClassLib::ScopedGdiObj<HBITMAP> bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) return {};
  ClassLib::ScopedMemDC memory(screen);
  ClassLib::ScopedSelectObject select(memory, bitmap.get());
  if (!BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY)) return {};
  GdiFlush();
  const auto* pixels = static_cast<const DWORD*>(bits);
  std::vector<DWORD> copy(pixels, pixels + static_cast<size_t>(width) * height);
  for (DWORD& pixel : copy) pixel &= 0xFFFFFF;  // the unused byte says nothing
  return copy;
}

// FNV-1a over the pixels and the size.
unsigned long long hash_of(const std::vector<DWORD>& pixels, const RECT& rect) {
  unsigned long long hash = 14695981039346656037ull;
  auto add = [&hash](unsigned long long value) {
    hash ^= value;
    hash *= 1099511628211ull;
  };
  add(static_cast<unsigned long long>(rect.right - rect.left));
  add(static_cast<unsigned long long>(rect.bottom - rect.top));
  for (DWORD pixel : pixels) add(pixel);
  return hash;
}

// A screen shot as a 32-bit BMP file, to look at.
void save_bmp(const std::wstring& path, const std::vector<DWORD>& pixels, const RECT& rect) {
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  BITMAPINFOHEADER header{sizeof header, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const DWORD bytes = static_cast<DWORD>(pixels.size() * sizeof(DWORD));
  BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof file + sizeof header) + bytes, 0, 0,
                        static_cast<DWORD>(sizeof file + sizeof header)};
  ClassLib::ScopedFileHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!out) return;
  DWORD written;
  WriteFile(out.get(), &file, sizeof file, &written, nullptr);
  WriteFile(out.get(), &header, sizeof header, &written, nullptr);
  WriteFile(out.get(), pixels.data(), bytes, &written, nullptr);
}

// What one part of the window showed over a run, in order: each stretch of shots that showed
// the same look, from its first shot to its last.
class RegionLooks {
 public:
  explicit RegionLooks(const char* name) : name_(name) {}
  // Returns true when the look was never seen before.
  bool add(unsigned long long hash, double at_ms) {
    if (!stretches_.empty() && stretches_.back().hash == hash) {
      stretches_.back().last_ms = at_ms;
      return false;
    }
    const bool seen = std::any_of(stretches_.begin(), stretches_.end(),
                                  [hash](const Stretch& stretch) { return stretch.hash == hash; });
    stretches_.push_back(Stretch{hash, at_ms, at_ms});
    return !seen;
  }
  std::string json() const {
    std::string list;
    for (const Stretch& stretch : stretches_) {
      if (!list.empty()) list += ",";
      char hash[24];
      std::snprintf(hash, sizeof hash, "%016llx", stretch.hash);
      list += Json()
                  .text("region", e2e::widen(name_))
                  .text("hash", e2e::widen(hash))
                  .number("first", stretch.first_ms)
                  .number("last", stretch.last_ms)
                  .str();
    }
    return list;
  }

 private:
  struct Stretch {
    unsigned long long hash;
    double first_ms, last_ms;
  };
  const char* name_;
  std::vector<Stretch> stretches_;
};

// The window's looks in two parts, the indicator's square and the rest: how long the
// indicator keeps the old colour after a blink depends on how its ticks fall against the
// blinks, which differs from run to run; each part's looks do not.
int record_looks(const Options& options) {
  const std::wstring program = e2e::windows_path(option(options, L"program"));
  const std::wstring folder = e2e::windows_path(option(options, L"folder"));
  const DWORD dpi = std::wcstoul(option(options, L"dpi", L"96").c_str(), nullptr, 10);
  const double from_ms = _wtof(option(options, L"from", L"0").c_str());
  const double until_ms = _wtof(option(options, L"until", L"4800").c_str());
  if (program.empty() || folder.empty() || dpi == 0) {
    std::fputs("measure: --looks needs --program and --folder\n", stderr);
    return 2;
  }
  e2e::reset_display_settings();
  const e2e::RegistryOverride display = e2e::display_dpi(dpi);
  std::unique_ptr<e2e::RegistryOverride> styles;
  if (option(options, L"styles") == L"off") styles.reset(new e2e::RegistryOverride(e2e::visual_styles_off()));
  // The indicator's square in the window at this DPI: (118, 80), 64 pixels, at 96 DPI.
  auto scaled = [dpi](int length) { return MulDiv(length, static_cast<int>(dpi), 96); };
  const RECT indicator{scaled(118), scaled(80), scaled(118 + 64), scaled(80 + 64)};

  const std::wstring save_to = e2e::windows_path(option(options, L"save-to"));
  constexpr int kMostSaved = 48;
  int saved = 0;
  int shots = 0;
  // The fade is not in the pixels (no compositor draws the layered alpha): it is read beside
  // each shot, as its own part.
  RegionLooks indicator_looks("indicator"), rest_looks("rest"), opacity_looks("opacity");
  const std::wstring window_class = option(options, L"window-class", e2e::kSplashWindowClass);
  e2e::HelperRun run(program, folder, window_class);
  // Caught before its show, the window's opacity is its first picture's: no fade step runs
  // before the show. Then the show is awaited without sleeping (it is moments away), so that
  // the first shots come before the first fade step, from the first frame on.
  int before_show = -1;
  for (const double deadline = e2e::now_ms() + 60000; before_show < 0 && e2e::now_ms() < deadline && run.running();
       Sleep(1)) {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, window_class.c_str(), nullptr))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(found, &owner);
      if (owner != run.process_id()) continue;
      BYTE alpha = 0;
      const bool read = GetLayeredWindowAttributes(found, nullptr, &alpha, nullptr);
      if (IsWindowVisible(found)) {
        before_show = 256;  // too late to tell
      } else if (read) {
        before_show = alpha;
        while (!IsWindowVisible(found) && IsWindow(found)) Sleep(0);
      }
      break;
    }
  }
  const HWND window = run.wait_for_window(60000);  // the emulated build starts slowly on a busy machine
  if (!window) {
    std::fputs("measure: the window never showed\n", stderr);
    return 2;
  }
  for (double now = e2e::now_ms(); now - run.shown_ms() < until_ms && IsWindow(window); now = e2e::now_ms()) {
    if (now - run.shown_ms() < from_ms) {
      Sleep(1);
      continue;
    }
    RECT rect;
    BYTE alpha = 0;
    if (!GetWindowRect(window, &rect) || !GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr)) break;
    opacity_looks.add(alpha, now - run.shown_ms());
    std::vector<DWORD> pixels = screen_pixels(rect);
    const LONG width = rect.right - rect.left;
    if (pixels.empty() || indicator.right > width || indicator.bottom > rect.bottom - rect.top) break;
    ++shots;
    std::vector<DWORD> square;
    for (LONG y = indicator.top; y < indicator.bottom; ++y) {
      auto row = pixels.begin() + y * width;
      square.insert(square.end(), row + indicator.left, row + indicator.right);
    }
    const bool new_square = indicator_looks.add(hash_of(square, indicator), now - run.shown_ms());
    std::vector<DWORD> rest = pixels;
    for (LONG y = indicator.top; y < indicator.bottom; ++y)
      std::fill(rest.begin() + y * width + indicator.left, rest.begin() + y * width + indicator.right, 0);
    const unsigned long long rest_hash = hash_of(rest, rect);
    const bool new_rest = rest_looks.add(rest_hash, now - run.shown_ms());
    if ((new_square || new_rest) && !save_to.empty() && saved++ < kMostSaved) {
      char name[48];
      std::snprintf(name, sizeof name, "\\%03d-%016llx.bmp", shots, rest_hash);
      save_bmp(save_to + e2e::widen(name), pixels, rect);
    }
  }
  run.terminate(0);
  std::string list = indicator_looks.json();
  for (const RegionLooks* part : {&rest_looks, &opacity_looks}) {
    const std::string more = part->json();
    if (!more.empty()) list += (list.empty() ? "" : ",") + more;
  }
  Json line;
  line.count("shots", shots).count("dpi", dpi).flag("styles", !styles);
  if (before_show >= 0 && before_show < 256) line.count("opacity_before_show", before_show);
  print_line(line.raw("looks", "[" + list + "]"));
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
    if (options->contains(L"looks")) return record_looks(*options);
    return run_and_watch(*options);
  } catch (const std::exception& error) {  // a file that cannot be copied, a program that cannot start
    std::fprintf(stderr, "measure: %s\n", error.what());
    return 2;
  }
}
