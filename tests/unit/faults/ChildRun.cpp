#include "ChildRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "helper_run.h"
#include "launch_record.h"
#include "text.h"

using namespace ClassLib;

namespace Faults {
namespace {

// The runner ends a child that has not ended by then: a hang. A run takes a few seconds; the
// emulated 32-bit start alone can take a few, on a machine busy with the other runs.
constexpr DWORD kChildLimitMs = 30000;

constexpr const wchar_t* kOrderVariable = L"REINICIAR_FAULT_RUN";

std::string KeyText(const Key& key) {
  std::ostringstream text;
  text << std::hex;
  for (DWORD frame : key) text << frame << '.';
  return text.str();
}

Key KeyFromText(const std::string& text) {
  Key key{};
  std::istringstream in(text);
  in >> std::hex;
  for (DWORD& frame : key) {
    in >> frame;
    in.ignore(1);
  }
  return key;
}

std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  return wide;
}

std::wstring OrderText(const std::wstring& resultFile, const Order& order, const std::wstring& liveName) {
  std::wostringstream text;
  text << resultFile << L'|' << (order.record ? L"record" : L"fail") << L'|' << order.row << L'|';
  if (!order.record) text << Wide(kSeamRows[order.row].name) << L'|' << Wide(KeyText(order.key));
  else text << L'|';
  text << L'|' << static_cast<int>(order.failing) << L'|' << liveName << L'|' << (order.held ? L"1" : L"0");
  return text.str();
}

// A path given by the test's environment, which holds Unix paths (Wine's drive Z: is "/").
std::wstring PathFromEnvironment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return e2e::windows_path(value);
}

struct WindowsOf {
  DWORD process;
  HWND box = nullptr, splash = nullptr;
};

BOOL CALLBACK OneOfTheProcess(HWND window, LPARAM parameter) noexcept {
  auto* windows = reinterpret_cast<WindowsOf*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[32] = L"";
  if (owner != windows->process || !IsWindowVisible(window) || !GetClassNameW(window, name, 32)) return TRUE;
  if (lstrcmpW(name, L"#32770") == 0) windows->box = window;
  if (lstrcmpW(name, L"TFrmPrincipal") == 0) windows->splash = window;
  return TRUE;
}

// The process's visible box and splash, if any.
WindowsOf FindWindowsOf(DWORD process) {
  WindowsOf found{process};
  EnumWindows(OneOfTheProcess, reinterpret_cast<LPARAM>(&found));
  return found;
}

struct LongestText {
  wchar_t text[256] = L"";
};

BOOL CALLBACK LongerStatic(HWND child, LPARAM parameter) noexcept {
  auto* longest = reinterpret_cast<LongestText*>(parameter);
  wchar_t name[16] = L"", content[256] = L"";
  if (GetClassNameW(child, name, 16) && lstrcmpiW(name, L"Static") == 0 && GetWindowTextW(child, content, 256) &&
      lstrlenW(content) > lstrlenW(longest->text))
    lstrcpynW(longest->text, content, 256);
  return TRUE;
}

// The box's message: its longest static text (the icon is a static without one).
std::string BoxText(HWND box) {
  LongestText longest;
  EnumChildWindows(box, LongerStatic, reinterpret_cast<LPARAM>(&longest));
  return e2e::narrow(longest.text);
}

}  // namespace

const char* Describe(Build build) { return build == Build::Win32 ? "win32" : "win64"; }

std::wstring FaultProgram(Build build) {
  return PathFromEnvironment(build == Build::Win32 ? L"REINICIAR_FAULT_PROGRAM_WIN32" : L"REINICIAR_FAULT_PROGRAM_WIN64");
}
std::wstring StandInProgram() { return PathFromEnvironment(L"REINICIAR_STAND_IN"); }

bool ThirtyTwoBitEmulated() { return e2e::thirty_two_bit_code_emulated().value_or(false); }
bool ThirtyTwoBitEmulationKnown() { return e2e::thirty_two_bit_code_emulated().has_value(); }
DWORD BoxAtTheFailureMs(Build build) {
  return build == Build::Win32 && ThirtyTwoBitEmulated() ? kBoxAtTheFailureEmulatedMs : kBoxAtTheFailureMs;
}

ChildRun::ChildRun(Build build, const Order& order) : build_(build), record_(order.record) {
  seen_.held = order.held;
  seen_.build = build;
  if (order.held) hold_ = std::make_unique<e2e::StartHold>();  // closed: the main application's start waits
  static int counter = 0;
  const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  folder_ = std::wstring(temp) + L"reiniciar-fault-" + id;
  std::filesystem::create_directories(folder_);
  e2e::install_main_application(StandInProgram(), folder_);
  resultFile_ = folder_ + L"\\result.txt";
  logFile_ = folder_ + L"\\output.txt";
  seen_.mainApplication = e2e::narrow(folder_ + L"\\" + e2e::kMainApplicationFile);

  const std::wstring liveName = L"Local\\reiniciar-fault-" + id;
  mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LiveState),
                                    liveName.c_str()));
  if (mapping_) live_ = static_cast<LiveState*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, sizeof(LiveState)));
  if (!live_) ADD_FAILURE() << "no shared view of the run: error " << GetLastError();

  SetEnvironmentVariableW(kOrderVariable, OrderText(resultFile_, order, liveName).c_str());
  // Its output is kept: where 32-bit code is emulated, the emulator's own crash report lands there.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ScopedFileHandle output(CreateFileW(logFile_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = output.get();
  const std::wstring program = FaultProgram(build);
  std::wstring commandLine = L"\"" + program + L"\"";
  PROCESS_INFORMATION process{};
  // Wine's process creation failed once here with an internal error (1359) on a busy machine,
  // before any of the program ran: the start is tried once more. It starts suspended, and runs
  // only once it is in the run's job, with everything it will start.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                             folder_.c_str(), &startup, &process);
  }
  SetEnvironmentVariableW(kOrderVariable, nullptr);
  if (!started) {
    seen_.startedAt = GetTickCount64();
    ADD_FAILURE() << "cannot start " << e2e::narrow(program) << ": error " << GetLastError();
    over_ = true;
    return;
  }
  ScopedHandle thread(process.hThread);
  process_.reset(process.hProcess);
  if (!processes_.adopt(process_.get())) ADD_FAILURE() << "the run cannot be put in a job: error " << GetLastError();
  seen_.startedAt = GetTickCount64();
  ResumeThread(thread.get());
}

ChildRun::~ChildRun() {
  // Whatever of the run still runs is ended with its job (processes_).
  if (process_ && !over_) {
    processes_.end_running();
    WaitForSingleObject(process_.get(), 5000);
  }
  if (live_) UnmapViewOfFile(live_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool ChildRun::Step() {
  if (over_) return true;
  const ULONGLONG now = GetTickCount64();
  if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
    seen_.endedAt = now;
    return over_ = true;
  }
  if (now > seen_.startedAt + kChildLimitMs) {
    hung_ = true;
    processes_.end_running();  // the helper, and whatever it started
    WaitForSingleObject(process_.get(), 5000);
    seen_.endedAt = now;
    return over_ = true;
  }
  const LONG changes = live_ ? live_->colourChanges : 0;
  const WindowsOf windows = FindWindowsOf(GetProcessId(process_.get()));
  if (live_ && live_->injected && !injectedSeenAt_) injectedSeenAt_ = now;
  if (windows.box) {
    if (windows.box != box_) {  // a new box: the first look
      box_ = windows.box;
      ++seen_.boxesSeen;
      boxDismissed_ = false;
      boxFirstLook_ = now;
      changesAtFirstLook_ = changes;
      splashAtFirstLook_ = windows.splash != nullptr;
    } else if (seen_.boxesSeen == 1 && splashAtFirstLook_ && windows.splash && !boxDismissed_) {
      // The first box, still up with the splash behind it: how long, and whether it blinked.
      seen_.boxSeenWithSplashMs = now - boxFirstLook_;
      seen_.blinkingBehindBox = changes > changesAtFirstLook_;
    }
    if (!boxDismissed_ && now >= boxFirstLook_ + kBoxLooksApartMs &&
        (changes > changesAtFirstLook_ || now >= boxFirstLook_ + kBoxLooksApartAtMostMs)) {
      // The second look, then the box is dismissed.
      boxDismissed_ = true;
      if (++seen_.boxesDismissed == 1) {
        seen_.splashBehindBox = splashAtFirstLook_ && windows.splash;
        seen_.blinkingBehindBox = seen_.splashBehindBox && changes > changesAtFirstLook_;
        seen_.boxTextSeen = BoxText(windows.box);
        seen_.boxDismissedAt = now;
        changesAtDismissal_ = changes;
      }
      PostMessageW(windows.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    return false;
  }
  // A held run: once the call is held, the splash is closed during it, and the gate opens once
  // the helper has been seen going on without the splash (never while a box is on its way).
  if (hold_ && live_ && !seen_.heldAt && live_->inShellCall && hold_->wait_until_held(0)) seen_.heldAt = now;
  if (seen_.heldAt && !seen_.gateOpenedAt && !live_->inBox) {
    if (!seen_.closeSentAt) {
      const bool closeNow = record_ ? now >= seen_.heldAt + kHeldBeforeTheCloseMs
                                    : (injectedSeenAt_ && now >= injectedSeenAt_ + BoxAtTheFailureMs(build_)) ||
                                          now >= seen_.heldAt + kHeldForTheFailureMs;
      if (closeNow) {
        seen_.closeSentAt = now;
        if (windows.splash) PostMessageW(windows.splash, WM_CLOSE, 0, 0);
      }
    } else if (now >= seen_.closeSentAt + kHeldAfterTheCloseMs) {
      seen_.splashGoneWhileHeld = !windows.splash;
      hold_->open();
      seen_.gateOpenedAt = now;
    }
    return false;
  }
  // A box on its way (an emulated 32-bit box can take a second to show), or a shell call in
  // flight (an emulated one can take a second too): the user waits until it is over. A splash
  // that stays after the call has returned stays over the main application.
  if (live_ && (live_->inBox || live_->inShellCall)) return false;
  // Nor while the five-second timer's tick is still due: a busy machine can starve an emulated
  // process for longer than the bound below.
  if (live_ && live_->timer1ArmedAt && !live_->timer1FiredAt) return false;
  if (windows.splash && !seen_.closeSentAt) {
    ULONGLONG since = seen_.startedAt;
    if (live_) {
      since = std::max(since, static_cast<ULONGLONG>(live_->timer1ArmedAt));
      since = std::max(since, static_cast<ULONGLONG>(live_->timer1FiredAt));
      since = std::max(since, static_cast<ULONGLONG>(live_->shellReturnedAt));
    }
    since = std::max(since, seen_.boxDismissedAt);
    if (now >= since + kCloseAfterMs) {
      if (seen_.boxDismissedAt) seen_.blinkingAfterBox = changes > changesAtDismissal_;
      seen_.closeSentAt = now;
      PostMessageW(windows.splash, WM_CLOSE, 0, 0);
    }
  }
  return false;
}

ChildResult ChildRun::Finish() {
  ChildResult result = seen_;
  if (!process_) return result;
  GetExitCodeProcess(process_.get(), &result.exitCode);
  // What the seam said while the run went on: also there when the run wrote no result.
  if (live_) {
    result.injectedLive = injectedSeenAt_ || live_->injected;
    result.shellReturnedAt = static_cast<ULONGLONG>(live_->shellReturnedAt);
  }
  if (hold_) {
    // The gate opens whatever happened. A start still held once the program has ended (it did
    // not wait for its call) is dropped: without its starter it could never finish.
    if (seen_.gateOpenedAt) hold_->open();
    else hold_->drop();
    for (double held : hold_->held_times_ms(e2e::kLaunchRecordLatestMs)) result.heldMs = std::max(result.heldMs, held);
  }

  std::ifstream in{std::filesystem::path(resultFile_)};
  std::string line;
  bool done = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "status") fields >> result.status;
    if (name == "boxes") fields >> result.boxes;
    if (name == "boxPlace") {
      unsigned place = AtStartUp;
      fields >> place;
      result.boxPlace = static_cast<Place>(place);
    }
    if (name == "boxShownAt") fields >> result.boxShownAt;
    if (name == "boxReturnedAt") fields >> result.boxReturnedAt;
    if (name == "splashVisibleAtBox") fields >> result.splashVisibleAtBox;
    if (name == "box") std::getline(fields >> std::ws, result.boxText);
    if (name == "loopStarted") fields >> result.loopStarted;
    if (name == "splashPainted") fields >> result.splashShown;
    if (name == "shellOpened") fields >> result.shellOpened;
    if (name == "shellCalls") fields >> result.shellCalls;
    if (name == "shellFile") std::getline(fields >> std::ws, result.shellFile);
    if (name == "shellParameters") std::getline(fields >> std::ws, result.shellParameters);
    if (name == "repaintedOthers") fields >> result.repaintedOthers;
    if (name == "injections") fields >> result.injections;
    if (name == "injectedPlaces") fields >> result.injectedPlaces;
    if (name == "injectedAt") fields >> result.injectedAt;
    if (name == "callsLeftOut") fields >> result.callsLeftOut;
    if (name == "call") {
      RecordedCall call{};
      std::string key, text;
      unsigned place = AtStartUp;
      fields >> call.row >> key >> place >> call.number;
      call.place = static_cast<Place>(place);
      std::getline(fields >> std::ws, text);
      call.key = KeyFromText(key);
      for (size_t i = 0; i < text.size() && i + 1 < std::size(call.text); ++i) call.text[i] = text[i];
      result.calls.push_back(call);
    }
    if (name == "done") done = true;
  }
  in.close();

  std::ifstream log{std::filesystem::path(logFile_)};
  const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Only a 32-bit run where 32-bit code is emulated can meet the emulator's own crash, and only
  // before its failure was injected: after that, whatever ended the run may be the failure's.
  const bool emulatorPossible = build_ == Build::Win32 && ThirtyTwoBitEmulated() && !result.injectedLive;
  result.emulatorCrashed = emulatorPossible && output.find("qemu: uncaught target signal") != std::string::npos;

  // Every start the program made has written its line once no stand-in of this folder runs.
  const ULONGLONG deadline = GetTickCount64() + e2e::kLaunchRecordLatestMs;
  while (!e2e::running_stand_ins(folder_).empty() && GetTickCount64() < deadline) Sleep(10);
  const std::wstring expected = folder_ + L"\\" + e2e::kMainApplicationFile;
  for (const e2e::Launch& launch : e2e::read_launches(folder_)) {
    ++result.launches;
    if (!e2e::same_path(e2e::program_part(launch.command_line), expected) || e2e::argument_part(launch.command_line) != L"1")
      result.launchesAsOrdered = false;
  }

  hold_.reset();
  // Nothing of the run may outlive it: whatever its job still holds a while after the program
  // ended (a dropped start ends on its own as its gate goes) is named and ended.
  for (const ULONGLONG until = GetTickCount64() + e2e::kLaunchRecordLatestMs;
       !processes_.running().empty() && GetTickCount64() < until;)
    Sleep(10);
  for (const e2e::StartedProcess& left : processes_.end_running())
    result.leftOver += (result.leftOver.empty() ? "" : ", ") + e2e::narrow(left.program) + " (" + std::to_string(left.id) + ")";
  // The process is judged with its result: the run is over only once its process has exited
  // with the status the program returned.
  if (hung_) {
    result.ending = "hang";
  } else if (!done || result.exitCode != static_cast<DWORD>(result.status)) {
    result.ending = "crash";
    // A 32-bit process gone with exit code 0, no result and its failure not yet injected (the
    // seam's live flag, which does not depend on the result), where 32-bit code is emulated: no
    // Windows exception (that ends with its code) and no end of the program's, but the emulator
    // that runs 32-bit code on some machines, whose message then went to the console this
    // program inherited rather than to the run's log (seen: "qemu: uncaught target signal 11"
    // printed beside such a run).
    if (emulatorPossible && !done && result.exitCode == 0) result.emulatorCrashed = true;
  } else {
    result.ending = "ended";
  }
  return result;
}

ChildResult RunChild(Build build, const Order& order) {
  ChildRun child(build, order);
  while (!child.Step()) Sleep(20);
  return child.Finish();
}

}  // namespace Faults
