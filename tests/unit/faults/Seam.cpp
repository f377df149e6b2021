#include "Seam.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "Classes.h"
#include "Graphics.h"
#include "TestSupport.h"

using namespace ClassLib;

namespace Faults {

RunState* run = nullptr;

namespace {

UINT Shortened(UINT interval) {
  if (interval == 5000) return run && run->held ? kTimer1UntilTheFadeEndsMs : kTimer1Ms;
  return std::max(interval / 10, 10u);
}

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

Place CurrentPlace() {
  if (run->shellOpened) return AfterTheOpening;
  if (run->held && run->live && run->live->inShellCall) return DuringTheCall;
  if (GetCurrentThreadId() != MainThreadID()) return OnTheWorker;
  return run->loopStarted ? InTheTimeline : AtStartUp;
}

struct Detail {
  const wchar_t* text = nullptr;
  long long number = -1;
};

// Decides, for each call of the program, whether it fails; records it in a recording run.
// It runs inside operator new as well: it must not allocate.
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
      call.place = CurrentPlace();
      call.text[0] = L'\0';
      if (detail.text) lstrcpynW(call.text, detail.text, static_cast<int>(std::size(call.text)));
      call.number = detail.number;
    }
  }
  if (row != run->failRow) return false;
  if (run->held && CurrentPlace() != DuringTheCall) return false;
  const bool runOut = run->failing == Failing::FromThereOn && run->injections > 0;
  if (key != run->failKey && !runOut) return false;
  if (run->failing == Failing::FirstTime && run->injections > 0) return false;
  // Judged by where it failed, which can differ from where the recording first saw it.
  run->injectedPlaces |= CurrentPlace();
  if (run->injections == 0) run->injectedAt = GetTickCount64();
  ++run->injections;
  if (run->live) run->live->injected = 1;
  return true;
}

bool OnMainThread() { return GetCurrentThreadId() == MainThreadID(); }

BOOL CALLBACK VisibleSplash(HWND window, LPARAM found) noexcept {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[32];
  if (process == GetCurrentProcessId() && GetClassNameW(window, name, 32) && lstrcmpW(name, L"TFrmPrincipal") == 0 &&
      IsWindowVisible(window))
    *reinterpret_cast<bool*>(found) = true;
  return TRUE;
}

bool SplashVisible() {
  bool visible = false;
  EnumWindows(VisibleSplash, reinterpret_cast<LPARAM>(&visible));
  return visible;
}

// What stands behind the seam in these runs: the system, with the timers shortened, and the
// real shell call and the real box, each recorded on the way.
UINT_PTR WINAPI ShortenedSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  const UINT_PTR made = RealSystemCalls().SetTimer(window, id, Shortened(interval), proc);
  if (made && interval == 30) {
    run->fadeWindow = window;
    run->fadeId = window ? id : made;
  }
  if (made && interval == 5000) {
    run->timer1Window = window;
    run->timer1Id = window ? id : made;
    run->timer1Proc = proc;
    if (run->live) run->live->timer1ArmedAt = static_cast<LONGLONG>(GetTickCount64());
  }
  return made;
}
BOOL WINAPI WatchedKillTimer(HWND window, UINT_PTR id) {
  // Timer1's tick stops it first of all: what follows on this thread, until the loop asks for
  // the next message, is the relaunch.
  if (run->timer1Id && window == run->timer1Window && id == run->timer1Id && OnMainThread()) {
    run->relaunching = true;
    if (run->live && !run->live->timer1FiredAt) run->live->timer1FiredAt = static_cast<LONGLONG>(GetTickCount64());
  }
  const BOOL killed = RealSystemCalls().KillTimer(window, id);
  // A held run's Timer1 is armed for real as the fade ends (kTimer1UntilTheFadeEndsMs).
  if (run->held && run->timer1Id && run->fadeId && window == run->fadeWindow && id == run->fadeId && OnMainThread()) {
    RealSystemCalls().SetTimer(run->timer1Window, run->timer1Id, kTimer1Ms, run->timer1Proc);
    if (run->live) run->live->timer1ArmedAt = static_cast<LONGLONG>(GetTickCount64());
  }
  return killed;
}
// Every shell call, the failed ones too: a retry is a second call.
void CountShellCall(LPCWSTR file, LPCWSTR parameters) {
  if (run->shellCalls++ == 0) {
    lstrcpynW(run->shellFile, file ? file : L"", static_cast<int>(std::size(run->shellFile)));
    lstrcpynW(run->shellParameters, parameters ? parameters : L"", static_cast<int>(std::size(run->shellParameters)));
  }
}
HINSTANCE WINAPI RecordedShell(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                               INT show) {
  if (run->live) InterlockedIncrement(&run->live->inShellCall);
  const HINSTANCE result = RealSystemCalls().ShellExecuteW(parent, verb, file, parameters, directory, show);
  // Opened before it is out of flight: no call in between counts as made during it.
  if (reinterpret_cast<INT_PTR>(result) > 32) run->shellOpened = true;
  if (run->live) {
    run->live->shellReturnedAt = static_cast<LONGLONG>(GetTickCount64());
    InterlockedDecrement(&run->live->inShellCall);
  }
  return result;
}
int WINAPI RecordedBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const bool first = run->boxes++ == 0;
  if (first) {
    run->boxPlace = CurrentPlace();
    run->splashVisibleAtBox = SplashVisible();
    lstrcpynW(run->boxText, text ? text : L"", static_cast<int>(std::size(run->boxText)));
    run->boxShownAt = GetTickCount64();
  }
  if (run->live) InterlockedIncrement(&run->live->inBox);
  const int answer = RealSystemCalls().MessageBoxW(owner, text, caption, type);
  if (run->live) InterlockedDecrement(&run->live->inBox);
  if (first) run->boxReturnedAt = GetTickCount64();
  return answer;
}
HDC WINAPI WatchedBeginPaint(HWND window, LPPAINTSTRUCT paint) {
  // Windows paints only what is shown: a paint of the splash or of a control on it.
  if (IsWindowVisible(GetAncestor(window, GA_ROOT))) run->splashPainted = true;
  return RealSystemCalls().BeginPaint(window, paint);
}
HBRUSH WINAPI WatchedSolidBrush(COLORREF colour) {
  // The splash's background (or a panel's over it) in the other of its two colours: a blink.
  if (colour == static_cast<COLORREF>(clSkyBlue) || colour == static_cast<COLORREF>(clWhite)) {
    if (run->live && static_cast<COLORREF>(run->live->lastColour) != colour) {
      run->live->lastColour = static_cast<LONG>(colour);
      InterlockedIncrement(&run->live->colourChanges);
    }
  }
  return RealSystemCalls().CreateSolidBrush(colour);
}
const TSystemCalls& Base() {
  static const TSystemCalls base = [] {
    TSystemCalls calls = RealSystemCalls();
    calls.SetTimer = ShortenedSetTimer;
    calls.KillTimer = WatchedKillTimer;
    calls.ShellExecuteW = RecordedShell;
    calls.MessageBoxW = RecordedBox;
    calls.CreateSolidBrush = WatchedSolidBrush;
    calls.BeginPaint = WatchedBeginPaint;
    return calls;
  }();
  return base;
}

template <auto A, auto B>
constexpr bool kSame = false;
template <auto A>
constexpr bool kSame<A, A> = true;

// The system call that stands in the table for Entry: fails when told to, else makes the call.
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
    if constexpr (kSame<Entry, &TSystemCalls::InvalidateRect>) {
      if (run && !std::get<0>(std::tie(args...))) run->repaintedOthers = true;
    }
    if constexpr (kSame<Entry, &TSystemCalls::ShellExecuteW>) {
      if (run) CountShellCall(std::get<2>(std::tie(args...)), std::get<3>(std::tie(args...)));
    }
    if constexpr (kSame<Entry, &TSystemCalls::GetMessageW>) {
      if (run && OnMainThread()) {
        run->loopStarted = true;
        run->relaunching = false;
      }
    }
    if (FailsHere(row, calledFrom, detail)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return failure;
      }
    }
    return (Base().*Entry)(args...);
  }
};

template <auto Entry, class Failure>
SeamRow Call(const char* name, Failure failure, Failing failing) {
  Seam<Entry>::failure = failure;
  return SeamRow{name,
                 [](TSystemCalls& calls, int row) {
                   Seam<Entry>::row = row;
                   calls.*Entry = &Seam<Entry>::Call;
                 },
                 failing};
}

using F = Failing;
using S = TSystemCalls;
const HINSTANCE kShellOutOfMemory = reinterpret_cast<HINSTANCE>(SE_ERR_OOM);

}  // namespace

// How each entry fails: with the value its callers see on a real failure (and the last error
// "not enough memory"), every time for what is made and stays made, the first time for what
// is done again later, from there on for a queue that is full. What each failure may end in: AllowedEndings.cpp.
const SeamRow kSeamRows[] = {
    Call<&S::SetTimer>("SetTimer", 0, F::EveryTime),
    Call<&S::CreateThread>("CreateThread", nullptr, F::EveryTime),
    Call<&S::ResumeThread>("ResumeThread", static_cast<DWORD>(-1), F::EveryTime),
    Call<&S::CreateWindowExW>("CreateWindowExW", nullptr, F::EveryTime),
    Call<&S::GetFileAttributesW>("GetFileAttributesW", INVALID_FILE_ATTRIBUTES, F::EveryTime),
    Call<&S::FindFirstFileW>("FindFirstFileW", INVALID_HANDLE_VALUE, F::EveryTime),
    Call<&S::FindClose>("FindClose", FALSE, F::EveryTime),
    Call<&S::CreateFileW>("CreateFileW", INVALID_HANDLE_VALUE, F::EveryTime),
    Call<&S::ShellExecuteW>("ShellExecuteW", kShellOutOfMemory, F::EveryTime),
    // The box itself: only on the ways that report an error, never on a full run.
    Call<&S::MessageBoxW>("MessageBoxW", 0, F::Never),
    Call<&S::IsThemeActive>("IsThemeActive", FALSE, F::EveryTime),
    Call<&S::IsAppThemed>("IsAppThemed", FALSE, F::EveryTime),
    Call<&S::DrawThemeParentBackground>("DrawThemeParentBackground", E_FAIL, F::FirstTime),
    Call<&S::AlphaBlend>("AlphaBlend", FALSE, F::FirstTime),
    Call<&S::KillTimer>("KillTimer", FALSE, F::FirstTime),
    Call<&S::RegisterClassExW>("RegisterClassExW", 0, F::EveryTime),
    Call<&S::LoadCursorW>("LoadCursorW", nullptr, F::EveryTime),
    Call<&S::GetMessageW>("GetMessageW", -1, F::FirstTime),
    // The worker's wake-up, in a full queue that stays full.
    Call<&S::PostMessageW>("PostMessageW", FALSE, F::FromThereOn),
    Call<&S::CreateEventW>("CreateEventW", nullptr, F::EveryTime),
    Call<&S::OleInitialize>("OleInitialize", E_OUTOFMEMORY, F::EveryTime),
    Call<&S::CoInitializeEx>("CoInitializeEx", E_OUTOFMEMORY, F::EveryTime),
    Call<&S::CoUninitialize>("CoUninitialize", 0, F::Never),  // reports nothing
    Call<&S::GetFullPathNameW>("GetFullPathNameW", 0, F::EveryTime),
    Call<&S::GetDpiForMonitor>("GetDpiForMonitor", E_FAIL, F::EveryTime),
    Call<&S::GetSystemMetrics>("GetSystemMetrics", 0, F::EveryTime),
    Call<&S::GetWindowRect>("GetWindowRect", FALSE, F::EveryTime),
    Call<&S::SetWindowPos>("SetWindowPos", FALSE, F::EveryTime),
    Call<&S::SetLayeredWindowAttributes>("SetLayeredWindowAttributes", FALSE, F::FirstTime),
    Call<&S::CreateEllipticRgn>("CreateEllipticRgn", nullptr, F::EveryTime),
    Call<&S::SetWindowRgn>("SetWindowRgn", 0, F::EveryTime),
    Call<&S::InvalidateRect>("InvalidateRect", FALSE, F::FirstTime),
    Call<&S::BeginPaint>("BeginPaint", nullptr, F::FirstTime),
    Call<&S::GetDCEx>("GetDCEx", nullptr, F::FirstTime),
    Call<&S::CreateFontW>("CreateFontW", nullptr, F::EveryTime),
    Call<&S::CreateSolidBrush>("CreateSolidBrush", nullptr, F::FirstTime),
    Call<&S::CreateDIBSection>("CreateDIBSection", nullptr, F::FirstTime),
    Call<&S::CreateCompatibleDC>("CreateCompatibleDC", nullptr, F::FirstTime),
    // Asked for by the entry of the 32-bit build only.
    Call<&S::SetProcessDEPPolicy>("SetProcessDEPPolicy", FALSE, F::EveryTime),
    Call<&S::SetProcessMitigationPolicy>("SetProcessMitigationPolicy", FALSE, F::EveryTime),
    // Out of memory, raised where it happens.
    {"operator new", nullptr, F::FirstTime},
};
const int kSeamRowCount = static_cast<int>(std::size(kSeamRows));
const int kAllocationRow = kSeamRowCount - 1;
static_assert(std::size(kSeamRows) - 1 == sizeof(TSystemCalls) / sizeof(void*),
              "one row for each entry of the table of system calls, and the allocations");

void InstallSeam(TSystemCalls& calls) {
  for (int row = 0; row < kAllocationRow; ++row) kSeamRows[row].install(calls, row);
}

bool OnAllocation(std::size_t size, void* calledFrom) {
  // Memory for the relaunch, and memory at start-up once the splash shows (its handlers run
  // then), have rules of their own: told apart from the other allocations of their phase.
  const wchar_t* detail = nullptr;
  if (run && OnMainThread() && !run->shellOpened) {
    if (run->relaunching) detail = L"for the relaunch";
    if (!run->loopStarted && (run->splashPainted || SplashVisible())) detail = L"once shown";
  }
  return FailsHere(kAllocationRow, calledFrom, Detail{detail, static_cast<long long>(size)});
}

int RowNamed(const wchar_t* name) {
  for (int row = 0; row < kSeamRowCount; ++row) {
    const char* own = kSeamRows[row].name;
    int i = 0;
    while (own[i] && name[i] == static_cast<wchar_t>(own[i])) ++i;
    if (!own[i] && !name[i]) return row;
  }
  return -1;
}

}  // namespace Faults
