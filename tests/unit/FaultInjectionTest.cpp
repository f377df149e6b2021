// Every call of a full run of the program, failed in turn. A recording run lists the calls
// that the program makes through its table of system calls, and its allocations, each with
// the place in the program it was made from (its own return address and its callers'). Then,
// for each of those places, the program runs again with that call failing (the first time,
// or every time, as the table below says), and its ending must be one that the table allows
// for that call: never a splash that stays with no box, a hang, a crash or a repaint of other
// programs' windows.
//
// Each run is a child process of this test program (the disabled test below, started with an
// order in the environment): it starts as fresh as the program does (the indicator's frames,
// the timers' window and the events made once per process are made again), and a crash or a
// hang in it is seen, bounded and named instead of taking the whole test with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Program.h"
#include "TestSupport.h"
#include "UMain.h"

using namespace ClassLib;

namespace {

// --- How long things may take ----------------------------------------------------------------

// Timer1 is shortened as in the other tests of the program, and the other timers run ten times
// as fast (not below the system's 10 ms), so that one run shows the whole fade, a few blinks
// and the indicator's turns before the relaunch.
constexpr UINT kTimer1Ms = 600;
UINT Shortened(UINT interval) { return interval == 5000 ? kTimer1Ms : std::max(interval / 10, 10u); }
// A splash still up by then has stayed: the test closes it, as a user would.
constexpr DWORD kCloseAfterMs = 2000;
// The end's bound on the wait for a shell call in flight, in these runs (the real one is 3 s),
// and a little longer than that: a hang on close.
constexpr DWORD kShellCallBoundMs = 500;
constexpr DWORD kEndAfterCloseMs = kShellCallBoundMs + 1000;
// The run reports a hang and ends itself after this; the test ends a child that does not.
constexpr DWORD kHangMs = kCloseAfterMs + kEndAfterCloseMs + 1000;
constexpr DWORD kChildLimitMs = kHangMs + 10000;
// Runs of the loop side by side: each mostly waits for its timers, and its bounds above are
// several times what a run takes.
constexpr size_t kChildrenSideBySide = 4;

// --- What a run can end in ---------------------------------------------------------------------

enum Outcome : unsigned {
  // Those the table may allow:
  StartUpBox = 1u << 0,         // the standard box and status 1, before the loop
  BoxSplashStays = 1u << 1,     // the standard box; the splash stayed until it was closed
  Relaunched = 1u << 2,         // the main application opened; the helper ended by itself
  EndedByItself = 1u << 3,      // the helper ended by itself, nothing opened
  BoxThenRelaunched = 1u << 4,  // the standard box, then as Relaunched
  // Never allowed:
  BoxThenEndedByItself = 1u << 5,
  StuckSilent = 1u << 6,  // the splash stayed, with no box, until it was closed
  SilentStartUpFailure = 1u << 7,
  HangOnClose = 1u << 8,
  Hang = 1u << 9,
  Crash = 1u << 10,
  RepaintsOtherWindows = 1u << 11,  // InvalidateRect with no window: the whole desktop
};

const char* Describe(Outcome outcome) {
  switch (outcome) {
    case StartUpBox: return "the standard box and status 1 at start-up";
    case BoxSplashStays: return "the standard box; the splash stayed until it was closed";
    case Relaunched: return "the main application opened, the helper ended by itself";
    case EndedByItself: return "the helper ended by itself without opening anything";
    case BoxThenRelaunched: return "the standard box, then the main application opened and the helper ended";
    case BoxThenEndedByItself: return "the standard box, then the helper ended without opening anything";
    case StuckSilent: return "the splash stayed, with no box, until it was closed";
    case SilentStartUpFailure: return "status 1 with no box";
    case HangOnClose: return "a hang on close";
    case Hang: return "a hang";
    case Crash: return "a crash";
    case RepaintsOtherWindows: return "a repaint of other programs' windows (InvalidateRect with no window)";
  }
  return "?";
}

// --- The table of calls and what failing each may end in --------------------------------------

enum class Failing { FirstTime, EveryTime, Never };

struct Row {
  const char* name;
  void (*install)(TSystemCalls& calls, int row);  // null: the allocation row
  Failing failing;
  unsigned allowed;
};

// The place a call was made from: its return address and those of its callers, as offsets
// in this program, so that they are the same in every run.
constexpr int kKeyDepth = 6;
using Key = std::array<DWORD, kKeyDepth>;

struct Detail {
  const wchar_t* text = nullptr;
  long long number = -1;
};

// Decides, for each call of the program, whether it fails; records it in a recording run.
// It runs inside operator new as well: it must not allocate.
bool FailsHere(int row, void* calledFrom, const Detail& detail);
void NoteRepaint(HWND window);
void NotePhase(bool loopStarted, bool relaunchStarted);
void NoteLoopEnded();

template <auto A, auto B>
constexpr bool kSame = false;
template <auto A>
constexpr bool kSame<A, A> = true;

// The system call that stands in the table for Entry: fails when told to, else makes the call.
const TSystemCalls& Base();
template <auto Entry>
struct Seam;
template <class R, class... Args, R(WINAPI* TSystemCalls::*Entry)(Args...)>
struct Seam<Entry> {
  static inline std::conditional_t<std::is_void_v<R>, int, R> failure{};
  static inline int row = -1;

  static R WINAPI Call(Args... args) {
    void* const calledFrom = __builtin_return_address(0);
    Detail detail;
    if constexpr (kSame<Entry, &TSystemCalls::CreateWindowExW>) {
      const LPCWSTR className = std::get<1>(std::tie(args...));
      if (!IS_INTRESOURCE(className)) detail.text = className;
    }
    if constexpr (kSame<Entry, &TSystemCalls::SetTimer>) detail.number = std::get<2>(std::tie(args...));
    if constexpr (kSame<Entry, &TSystemCalls::InvalidateRect>) NoteRepaint(std::get<0>(std::tie(args...)));
    NotePhase(kSame<Entry, &TSystemCalls::GetMessageW>, kSame<Entry, &TSystemCalls::GetFullPathNameW>);
    if (FailsHere(row, calledFrom, detail)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return failure;
      }
    }
    if constexpr (kSame<Entry, &TSystemCalls::GetMessageW>) {
      const BOOL result = (Base().*Entry)(args...);
      if (result == 0) NoteLoopEnded();
      return result;
    } else {
      return (Base().*Entry)(args...);
    }
  }
};

template <auto Entry, class Failure>
Row Call(const char* name, Failure failure, Failing failing, unsigned allowed) {
  Seam<Entry>::failure = failure;
  return Row{name,
             [](TSystemCalls& calls, int row) {
               Seam<Entry>::row = row;
               calls.*Entry = &Seam<Entry>::Call;
             },
             failing, allowed};
}

using F = Failing;
using S = TSystemCalls;
const HINSTANCE kShellOutOfMemory = reinterpret_cast<HINSTANCE>(SE_ERR_OOM);

// Reviewed data: one row per entry of the table of system calls, in its order, and the
// allocations. A resource that runs out stays out, so making one fails every time; what a
// paint, a tick or a post does fails once and is done again later. The outcomes are those the
// user can act on: at start-up the standard box and status 1; later the box with the splash
// staying until it is closed; the job done with nothing visible lost; or an end by itself.
const Row kRows[] = {
    // Timers: at start-up (fade, blink, indicator) the box and status 1; Timer1 in FormShow: the box.
    Call<&S::SetTimer>("SetTimer", 0, F::EveryTime, StartUpBox | BoxSplashStays),
    Call<&S::CreateThread>("CreateThread", nullptr, F::EveryTime, BoxSplashStays),
    Call<&S::ResumeThread>("ResumeThread", static_cast<DWORD>(-1), F::EveryTime, BoxSplashStays),
    // The application's hidden window, the timers' window, the form and its children.
    Call<&S::CreateWindowExW>("CreateWindowExW", nullptr, F::EveryTime, StartUpBox),
    // Unreadable for another reason than "not there": the directory listing finds the file.
    Call<&S::GetFileAttributesW>("GetFileAttributesW", INVALID_FILE_ATTRIBUTES, F::EveryTime, Relaunched),
    // Reached only for odd files (no attributes, links): not on a full run.
    Call<&S::FindFirstFileW>("FindFirstFileW", INVALID_HANDLE_VALUE, F::EveryTime, EndedByItself),
    Call<&S::FindClose>("FindClose", FALSE, F::EveryTime, Relaunched),
    Call<&S::CreateFileW>("CreateFileW", INVALID_HANDLE_VALUE, F::EveryTime, EndedByItself),
    // Whatever the shell makes of it, the helper ends.
    Call<&S::ShellExecuteW>("ShellExecuteW", kShellOutOfMemory, F::EveryTime, EndedByItself),
    // The box itself: only on the ways that report an error, never on a full run.
    Call<&S::MessageBoxW>("MessageBoxW", 0, F::Never, 0),
    // No visual styles to be had: the panels show as with visual styles off.
    Call<&S::IsThemeActive>("IsThemeActive", FALSE, F::EveryTime, Relaunched),
    Call<&S::IsAppThemed>("IsAppThemed", FALSE, F::EveryTime, Relaunched),
    // A paint that draws less, once: the next one draws it.
    Call<&S::DrawThemeParentBackground>("DrawThemeParentBackground", E_FAIL, F::FirstTime, Relaunched),
    Call<&S::AlphaBlend>("AlphaBlend", FALSE, F::FirstTime, Relaunched),
    // A timer that cannot be killed ticks on for nobody: its id is never used again.
    Call<&S::KillTimer>("KillTimer", FALSE, F::FirstTime, Relaunched),
    // An unregistered class: its window cannot be made.
    Call<&S::RegisterClassExW>("RegisterClassExW", 0, F::EveryTime, StartUpBox),
    Call<&S::LoadCursorW>("LoadCursorW", nullptr, F::EveryTime, Relaunched),
    // The loop cannot take a message: it ends, and with it the helper.
    Call<&S::GetMessageW>("GetMessageW", -1, F::FirstTime, EndedByItself),
    // The worker's wake-up, or the close request it falls back on; a full queue drains.
    Call<&S::PostMessageW>("PostMessageW", FALSE, F::FirstTime, Relaunched),
    // The end's wait for the shell call, and the hand-over's.
    Call<&S::CreateEventW>("CreateEventW", nullptr, F::EveryTime, Relaunched),
    Call<&S::OleInitialize>("OleInitialize", E_OUTOFMEMORY, F::EveryTime, Relaunched),
    Call<&S::CoInitializeEx>("CoInitializeEx", E_OUTOFMEMORY, F::EveryTime, Relaunched),
    Call<&S::CoUninitialize>("CoUninitialize", 0, F::Never, 0),  // reports nothing
    // The name as given: the file of the working directory all the same.
    Call<&S::GetFullPathNameW>("GetFullPathNameW", 0, F::EveryTime, Relaunched),
    Call<&S::GetDpiForMonitor>("GetDpiForMonitor", E_FAIL, F::EveryTime, Relaunched),  // scales nothing
    Call<&S::GetSystemMetrics>("GetSystemMetrics", 0, F::EveryTime, Relaunched),
    Call<&S::GetWindowRect>("GetWindowRect", FALSE, F::EveryTime, Relaunched),
    Call<&S::SetWindowPos>("SetWindowPos", FALSE, F::EveryTime, Relaunched),
    Call<&S::SetLayeredWindowAttributes>("SetLayeredWindowAttributes", FALSE, F::FirstTime, Relaunched),
    // Without its disc the window stays rectangular, as made.
    Call<&S::CreateEllipticRgn>("CreateEllipticRgn", nullptr, F::EveryTime, Relaunched),
    Call<&S::SetWindowRgn>("SetWindowRgn", 0, F::EveryTime, Relaunched),
    Call<&S::InvalidateRect>("InvalidateRect", FALSE, F::FirstTime, Relaunched),
    Call<&S::BeginPaint>("BeginPaint", nullptr, F::FirstTime, Relaunched),
    Call<&S::GetDCEx>("GetDCEx", nullptr, F::FirstTime, Relaunched),
    Call<&S::CreateFontW>("CreateFontW", nullptr, F::EveryTime, Relaunched),  // the system's font
    Call<&S::CreateSolidBrush>("CreateSolidBrush", nullptr, F::FirstTime, Relaunched),
    Call<&S::CreateDIBSection>("CreateDIBSection", nullptr, F::FirstTime, Relaunched),
    Call<&S::CreateCompatibleDC>("CreateCompatibleDC", nullptr, F::FirstTime, Relaunched),
    // The indicator's frame copied from its looks: a paint that draws less, once.
    Call<&S::BitBlt>("BitBlt", FALSE, F::FirstTime, Relaunched),
    // Out of memory: raised where it happens; at start-up it ends the program, in a handler the
    // loop goes on after the box, on the worker the ending is still handed over.
    {"operator new", nullptr, F::FirstTime, StartUpBox | BoxSplashStays | Relaunched | BoxThenRelaunched},
};
constexpr int kAllocationRow = static_cast<int>(std::size(kRows)) - 1;
static_assert(std::size(kRows) - 1 == sizeof(TSystemCalls) / sizeof(void*),
              "one row for each entry of the table of system calls, and the allocations");

// --- One run of the program, in a child process --------------------------------------------------

enum Phase { StartUp, Timeline, Relaunch, End };
constexpr const char* kPhaseNames[] = {"at start-up", "in the timeline", "at the relaunch", "at the end"};

struct RecordedCall {
  int row;
  Key key;
  int phase;
  bool worker;
  wchar_t text[40];
  long long number;
};

// Shared by the program's threads and the hooks while the program runs: fixed sizes, no allocation.
struct RunState {
  std::atomic<bool> recording{false};
  int failRow = -1;
  Key failKey{};
  Failing failing = Failing::Never;
  std::atomic<int> injections{0};
  std::atomic<int> phase{StartUp};
  std::atomic<bool> shellOpened{false}, repaintedOthers{false};
  std::atomic<long long> closeSentAtMs{-1};
  ULONGLONG startedAt = 0;
  std::atomic<int> boxes{0};
  wchar_t boxText[128] = {};
  static constexpr int kMaxCalls = 20000;
  std::atomic<int> callCount{0};
  RecordedCall calls[kMaxCalls];
};
RunState* run = nullptr;  // set in the child only

uintptr_t ModuleBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }
uintptr_t ModuleEnd() {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(ModuleBase());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(ModuleBase() + dos->e_lfanew);
  return ModuleBase() + nt->OptionalHeader.SizeOfImage;
}

Key KeyOf(void* calledFrom) {
  static const uintptr_t base = ModuleBase(), end = ModuleEnd();
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  Key key{};
  int depth = 0;
  bool reached = false;
  for (USHORT i = 0; i < count && depth < kKeyDepth; ++i) {
    reached = reached || frames[i] == calledFrom;
    const auto address = reinterpret_cast<uintptr_t>(frames[i]);
    if (reached && address >= base && address < end) key[depth++] = static_cast<DWORD>(address - base);
  }
  if (!reached) key[0] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(calledFrom) - base);
  return key;
}

bool FailsHere(int row, void* calledFrom, const Detail& detail) {
  if (!run) return false;
  const bool recording = run->recording;
  if (!recording && row != run->failRow) return false;
  const Key key = KeyOf(calledFrom);
  if (recording) {
    const int index = run->callCount++;
    if (index < RunState::kMaxCalls) {
      RecordedCall& call = run->calls[index];
      call.row = row;
      call.key = key;
      call.phase = run->phase;
      call.worker = GetCurrentThreadId() != MainThreadID();
      call.text[0] = L'\0';
      if (detail.text) lstrcpynW(call.text, detail.text, static_cast<int>(std::size(call.text)));
      call.number = detail.number;
    }
  }
  if (row != run->failRow || key != run->failKey) return false;
  if (run->failing == Failing::FirstTime && run->injections > 0) return false;
  ++run->injections;
  return true;
}

void NoteRepaint(HWND window) {
  if (run && !window) run->repaintedOthers = true;
}

void NotePhase(bool loopStarted, bool relaunchStarted) {
  if (!run) return;
  int phase = run->phase;
  if (loopStarted && phase == StartUp) run->phase.compare_exchange_strong(phase, Timeline);
  if (relaunchStarted && phase == Timeline) run->phase.compare_exchange_strong(phase, Relaunch);
}

void NoteLoopEnded() {
  if (run) run->phase = End;
}

bool OnAllocation(std::size_t size, void* calledFrom) {
  return FailsHere(kAllocationRow, calledFrom, Detail{nullptr, static_cast<long long>(size)});
}

// What stands behind the seam in these runs: the system, but for a shortened Timer1, a shell
// that opens nothing and error boxes that are counted instead of shown.
UINT_PTR WINAPI ShortenedSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  return RealSystemCalls().SetTimer(window, id, Shortened(interval), proc);
}
HINSTANCE WINAPI OpeningShell(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  run->shellOpened = true;
  return reinterpret_cast<HINSTANCE>(42);
}
int WINAPI CountedErrorBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  if (run->boxes++ == 0) lstrcpynW(run->boxText, text, static_cast<int>(std::size(run->boxText)));
  return IDOK;
}
const TSystemCalls& Base() {
  static const TSystemCalls base = [] {
    TSystemCalls calls = RealSystemCalls();
    calls.SetTimer = ShortenedSetTimer;
    calls.ShellExecuteW = OpeningShell;
    calls.MessageBoxW = CountedErrorBox;
    return calls;
  }();
  return base;
}

// The user closes a splash that is still up.
void CALLBACK CloseTheSplash(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  if (!FrmPrincipal) return;
  run->closeSentAtMs = static_cast<long long>(GetTickCount64() - run->startedAt);
  PostMessageW(FrmPrincipal->Handle(), WM_CLOSE, 0, 0);
}

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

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

constexpr const wchar_t* kOrderVariable = L"REINICIAR_FAULT_RUN";

struct Order {
  std::string resultFile;
  bool record = false;
  int row = -1;
  Key key{};
  Failing failing = Failing::Never;
};

std::string OrderText(const Order& order) {
  std::ostringstream text;
  text << order.resultFile << '|' << (order.record ? "record" : "fail") << '|' << order.row << '|'
       << KeyText(order.key) << '|' << (order.failing == Failing::EveryTime ? "every" : "first");
  return text.str();
}

bool OrderFromEnvironment(Order& order) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(kOrderVariable, value, static_cast<DWORD>(std::size(value)));
  if (length == 0 || length >= std::size(value)) return false;
  std::istringstream in(Narrow(value));
  std::string mode, row, key, failing;
  std::getline(in, order.resultFile, '|');
  std::getline(in, mode, '|');
  std::getline(in, row, '|');
  std::getline(in, key, '|');
  std::getline(in, failing, '|');
  order.record = mode == "record";
  order.row = std::stoi(row);
  order.key = KeyFromText(key);
  order.failing = failing == "every" ? Failing::EveryTime : Failing::FirstTime;
  return true;
}

void WriteResult(const Order& order, const char* ending, int status, ULONGLONG elapsedMs) {
  std::ofstream out(std::filesystem::u8path(order.resultFile), std::ios::trunc);
  out << "ending " << ending << '\n'
      << "status " << status << '\n'
      << "elapsed " << elapsedMs << '\n'
      << "closeSentAt " << run->closeSentAtMs << '\n'
      << "boxes " << run->boxes << '\n'
      << "box " << Narrow(run->boxText) << '\n'
      << "shellOpened " << run->shellOpened << '\n'
      << "repaintedOthers " << run->repaintedOthers << '\n'
      << "injections " << run->injections << '\n';
  const int calls = std::min<int>(run->callCount, RunState::kMaxCalls);
  for (int i = 0; i < calls; ++i) {
    const RecordedCall& call = run->calls[i];
    out << "call " << call.row << ' ' << KeyText(call.key) << ' ' << call.phase << ' ' << call.worker << ' '
        << call.number << ' ' << Narrow(call.text) << '\n';
  }
  out << "done\n";
}

struct Watchdog {
  const Order* order;
  ScopedHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  static DWORD WINAPI Watch(LPVOID parameter) noexcept {
    auto* self = static_cast<Watchdog*>(parameter);
    if (WaitForSingleObject(self->finished.get(), kHangMs) == WAIT_OBJECT_0) return 0;
    TestSupport::SetAllocationHook(nullptr);
    try {
      WriteResult(*self->order, "hang", -1, GetTickCount64() - run->startedAt);
    } catch (...) {
    }
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
  }
};

// The child: one run of the program as the order in the environment says, its result written
// to the order's file.
void RunOnceAsOrdered(const Order& order) {
  static RunState state;
  run = &state;
  state.recording = order.record;
  state.failRow = order.record ? -1 : order.row;
  state.failKey = order.key;
  state.failing = order.failing;

  TestSupport::ScopedWorkingFolder folder;
  folder.CreateFile(L"Gestao_Quorvenda.exe");
  TestSupport::ScopedSystemCalls calls;
  for (int row = 0; row < kAllocationRow; ++row) kRows[row].install(*calls, row);

  Watchdog watchdog{&order};
  ScopedHandle watching(CreateThread(nullptr, 0, &Watchdog::Watch, &watchdog, 0, nullptr));
  const UINT_PTR closer = SetTimer(nullptr, 0, kCloseAfterMs, CloseTheSplash);
  state.startedAt = GetTickCount64();
  TestSupport::SetAllocationHook(OnAllocation);
  const int status = RunReiniciar(kShellCallBoundMs);
  TestSupport::SetAllocationHook(nullptr);
  const ULONGLONG elapsedMs = GetTickCount64() - state.startedAt;
  state.recording = false;
  KillTimer(nullptr, closer);
  SetEvent(watchdog.finished.get());
  WaitForSingleObject(watching.get(), INFINITE);
  WriteResult(order, "ended", status, elapsedMs);
}

TEST(FaultInjection, DISABLED_OneRunOfTheProgram) {
  Order order;
  if (!OrderFromEnvironment(order)) GTEST_SKIP() << "started by FaultInjection.EveryCall... with an order";
  RunOnceAsOrdered(order);
}

// --- The loop -----------------------------------------------------------------------------------

struct ChildResult {
  std::string ending = "none";  // ended, hang, or none (the child died before it wrote one)
  DWORD exitCode = 0;
  int status = -1;
  long long elapsedMs = -1, closeSentAtMs = -1;
  int boxes = 0;
  std::string boxText;
  bool shellOpened = false, repaintedOthers = false;
  int injections = 0;
  std::vector<RecordedCall> calls;
};

std::wstring TestProgramPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

// A child run under way: the order goes to it in the environment, which children inherit when
// they start, so children are started one at a time; they then run side by side.
struct StartedChild {
  ScopedHandle process;
  std::wstring resultFile;
  ULONGLONG startedAt = 0;
};

StartedChild StartChild(Order order) {
  static int counter = 0;
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  StartedChild child;
  child.resultFile = std::wstring(folder) + L"reiniciar-fault-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++counter) + L".txt";
  order.resultFile = Narrow(child.resultFile.c_str());
  const std::string orderText = OrderText(order);
  SetEnvironmentVariableW(kOrderVariable, std::wstring(orderText.begin(), orderText.end()).c_str());

  // Its own output (GoogleTest's) goes nowhere: the result file says what happened.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ScopedFileHandle nowhere(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = nowhere.get();
  std::wstring commandLine = L"\"" + TestProgramPath() +
                             L"\" --gtest_filter=FaultInjection.DISABLED_OneRunOfTheProgram"
                             L" --gtest_also_run_disabled_tests";
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  SetEnvironmentVariableW(kOrderVariable, nullptr);
  if (!started) {
    ADD_FAILURE() << "cannot start the child: error " << GetLastError();
    return child;
  }
  ScopedHandle thread(process.hThread);
  child.process.reset(process.hProcess);
  child.startedAt = GetTickCount64();
  return child;
}

// Waits for the child (ending it when it takes too long) and reads what it wrote.
ChildResult FinishChild(StartedChild& child) {
  ChildResult result;
  if (!child.process) return result;
  const ULONGLONG waited = GetTickCount64() - child.startedAt;
  const DWORD left = waited < kChildLimitMs ? static_cast<DWORD>(kChildLimitMs - waited) : 0;
  if (WaitForSingleObject(child.process.get(), left) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.get(), 4);
    WaitForSingleObject(child.process.get(), 5000);
    result.ending = "hang";
  }
  GetExitCodeProcess(child.process.get(), &result.exitCode);

  std::ifstream in{std::filesystem::path(child.resultFile)};
  std::string line, ending;
  bool done = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "ending") fields >> ending;
    if (name == "status") fields >> result.status;
    if (name == "elapsed") fields >> result.elapsedMs;
    if (name == "closeSentAt") fields >> result.closeSentAtMs;
    if (name == "boxes") fields >> result.boxes;
    if (name == "box") std::getline(fields >> std::ws, result.boxText);
    if (name == "shellOpened") fields >> result.shellOpened;
    if (name == "repaintedOthers") fields >> result.repaintedOthers;
    if (name == "injections") fields >> result.injections;
    if (name == "call") {
      RecordedCall call{};
      std::string key, text;
      fields >> call.row >> key >> call.phase >> call.worker >> call.number;
      std::getline(fields >> std::ws, text);
      call.key = KeyFromText(key);
      for (size_t i = 0; i < text.size() && i + 1 < std::size(call.text); ++i) call.text[i] = text[i];
      result.calls.push_back(call);
    }
    if (name == "done") done = true;
  }
  in.close();
  DeleteFileW(child.resultFile.c_str());
  if (done) result.ending = ending;
  return result;
}

ChildResult RunChild(const Order& order) {
  StartedChild child = StartChild(order);
  return FinishChild(child);
}

Outcome Classify(const ChildResult& r) {
  if (r.ending == "hang") return Hang;
  if (r.ending != "ended") return Crash;
  if (r.repaintedOthers) return RepaintsOtherWindows;
  if (r.closeSentAtMs >= 0) {
    if (r.elapsedMs - r.closeSentAtMs > static_cast<long long>(kEndAfterCloseMs)) return HangOnClose;
    return r.boxes > 0 ? BoxSplashStays : StuckSilent;
  }
  if (r.status != 0) return r.boxes > 0 && r.status == 1 ? StartUpBox : SilentStartUpFailure;
  if (r.boxes > 0) return r.shellOpened ? BoxThenRelaunched : BoxThenEndedByItself;
  return r.shellOpened ? Relaunched : EndedByItself;
}

// A place the program made calls from, as the recording saw it.
struct Site {
  int row;
  Key key;
  int phase;
  bool worker;
  std::string detail;
  int ordinal;     // the row's n-th call in the run is the first one from here
  int rowCalls;    // the row's calls in the run
  int calls = 0;   // from here
};

std::string Name(const Site& site) {
  std::ostringstream name;
  name << kRows[site.row].name << ' ' << (site.worker ? "on the worker" : kPhaseNames[site.phase]) << " ("
       << (site.row == kAllocationRow ? "allocation " : "call ") << site.ordinal << " of " << site.rowCalls;
  if (!site.detail.empty()) name << ", " << site.detail;
  if (site.calls > 1) name << ", " << site.calls << " from this place";
  name << ')';
  return name.str();
}

std::vector<Site> SitesOf(const std::vector<RecordedCall>& calls) {
  std::vector<Site> sites;
  std::vector<int> rowCalls(std::size(kRows), 0);
  for (const RecordedCall& call : calls) {
    const int ordinal = ++rowCalls[call.row];
    auto found = std::find_if(sites.begin(), sites.end(),
                              [&](const Site& s) { return s.row == call.row && s.key == call.key; });
    if (found == sites.end()) {
      std::string detail = Narrow(call.text);
      if (call.row == kAllocationRow) detail = std::to_string(call.number) + " bytes";
      if (call.number >= 0 && call.row != kAllocationRow) detail = std::to_string(call.number) + " ms";
      sites.push_back(Site{call.row, call.key, call.phase, call.worker, detail, ordinal, 0});
      found = sites.end() - 1;
    }
    ++found->calls;
  }
  for (Site& site : sites) site.rowCalls = rowCalls[site.row];
  return sites;
}

TEST(FaultInjection, EveryCallOfAFullRunFailedInTurnEndsAsTheUserCanActOn) {
  // The table names every entry of the table of system calls once.
  TSystemCalls installed{};
  for (int row = 0; row < kAllocationRow; ++row) kRows[row].install(installed, row);
  std::array<void*, sizeof(TSystemCalls) / sizeof(void*)> entries;
  std::memcpy(entries.data(), &installed, sizeof installed);
  for (size_t i = 0; i < entries.size(); ++i) ASSERT_NE(entries[i], nullptr) << "no row for entry " << i;

  Order record;
  record.record = true;
  const ChildResult recorded = RunChild(record);
  ASSERT_EQ(Classify(recorded), Relaunched) << "the recording run: " << Describe(Classify(recorded));
  ASSERT_EQ(recorded.boxes, 0);
  const std::vector<Site> sites = SitesOf(recorded.calls);
  ASSERT_FALSE(sites.empty());

  // The failing sites, each run in a child of its own; a few side by side (a run mostly waits
  // for its timers), their results taken in order.
  std::vector<const Site*> failing;
  for (const Site& site : sites)
    if (kRows[site.row].failing != Failing::Never) failing.push_back(&site);
  const ULONGLONG started = GetTickCount64();
  std::deque<StartedChild> running;
  size_t next = 0;
  for (size_t done = 0; done < failing.size(); ++done) {
    while (next < failing.size() && running.size() < kChildrenSideBySide) {
      const Row& row = kRows[failing[next]->row];
      Order order;
      order.row = failing[next]->row;
      order.key = failing[next]->key;
      order.failing = row.failing;
      running.push_back(StartChild(order));
      ++next;
    }
    const Site& site = *failing[done];
    const Row& row = kRows[site.row];
    const ChildResult result = FinishChild(running.front());
    running.pop_front();
    const Outcome outcome = Classify(result);
    const char* how = row.failing == Failing::EveryTime ? "every time" : "the first time";
    std::cout << "[ fault    ] " << Name(site) << ", failing " << how << ": " << Describe(outcome);
    if (result.boxes > 0) std::cout << " [" << result.boxText << "]";
    std::cout << std::endl;
    if (result.injections == 0 && outcome != Hang && outcome != Crash) {
      ADD_FAILURE() << Name(site) << ": the run with it failing never made this call";
      continue;
    }
    EXPECT_TRUE(row.allowed & outcome) << Name(site) << ", failing " << how << ": " << Describe(outcome)
                                       << (result.boxes > 0 ? " [" + result.boxText + "]" : std::string())
                                       << " (exit code " << result.exitCode << ")";
  }
  const size_t runs = failing.size();
  std::cout << "[ fault    ] " << sites.size() << " places, " << runs << " runs with a call failing, "
            << (GetTickCount64() - started) / 1000.0 << " s; not on a full run:";
  for (int row = 0; row < static_cast<int>(std::size(kRows)); ++row) {
    if (std::none_of(sites.begin(), sites.end(), [row](const Site& site) { return site.row == row; })) {
      std::cout << ' ' << kRows[row].name;
    }
  }
  std::cout << std::endl;
}

}  // namespace
