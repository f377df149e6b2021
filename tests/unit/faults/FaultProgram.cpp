// The fault build of the program: the shipped program's entry (ReiniciarStartup), run time
// replacements and unit, linked the same way, with the seam in the table of system calls and
// in operator new, and nothing of GoogleTest. WinMain.cpp is compiled here with its wWinMain
// renamed ShippedWinMain, and its KernelStartupCalls renamed FaultStartupCalls: the entry's
// own mitigation calls then pass through the seam too, before the run time has started.
//
// Its order comes in the environment (REINICIAR_FAULT_RUN, from the judge in ChildRun.cpp):
//   <result file>|record|-1|||<live mapping>|<held>
//   <result file>|fail|<row>|<row's name>|<key>|<failing>|<live mapping>|<held>
// <held> is 1 when the judge holds the shell call open and closes the splash during it.
// It writes what it saw of the run to the result file once the run is over, and returns the
// program's own status.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "Seam.h"
#include "Handles.h"
#include "SystemLibrary.h"
#include "TestSupport.h"

// WinMain.cpp's wWinMain (ShippedEntry.cpp), declared as the system headers declare it.
extern "C" int WINAPI ShippedWinMain(HINSTANCE, HINSTANCE, PWSTR, int);

using namespace Faults;

namespace {

// --- Before the run time: plain data, kernel32 only ------------------------------------------

struct EarlyOrder {
  bool present = false, record = false, held = false;
  wchar_t resultFile[MAX_PATH] = {};
  wchar_t rowName[64] = {};
  Key key{};
  int failing = static_cast<int>(Failing::Never);
  wchar_t liveName[128] = {};
};
EarlyOrder early;
ULONGLONG earlyStartedAt;

// The entry's calls, seen before the run time and the recording exist; added to the record later.
struct EarlyCall {
  const wchar_t* rowName;
  DWORD returnOffset;
};
EarlyCall earlyCalls[8];
int earlyCallCount;
int earlyInjections;
ULONGLONG earlyInjectedAt;

BOOL(WINAPI* kernelDep)(DWORD);
BOOL(WINAPI* kernelMitigation)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// Copies the field that ends at '|' (or the text's end) and steps past it.
const wchar_t* Field(const wchar_t* text, wchar_t* into, int size) {
  int n = 0;
  for (; *text && *text != L'|'; ++text)
    if (n + 1 < size) into[n++] = *text;
  into[n] = L'\0';
  return *text ? text + 1 : text;
}

unsigned long Number(const wchar_t* text, int base) {
  unsigned long value = 0;
  for (; *text; ++text) {
    const wchar_t c = *text;
    const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
  }
  return value;
}

void ReadOrder() {
  static wchar_t text[2048];
  const DWORD length = GetEnvironmentVariableW(L"REINICIAR_FAULT_RUN", text, 2048);
  if (length == 0 || length >= 2048) return;
  wchar_t mode[16], row[16], key[128], failing[16], held[4];
  const wchar_t* at = Field(text, early.resultFile, MAX_PATH);
  at = Field(at, mode, 16);
  at = Field(at, row, 16);
  at = Field(at, early.rowName, 64);
  at = Field(at, key, 128);
  at = Field(at, failing, 16);
  at = Field(at, early.liveName, 128);
  Field(at, held, 4);
  early.held = lstrcmpW(held, L"1") == 0;
  early.record = lstrcmpW(mode, L"record") == 0;
  early.failing = static_cast<int>(Number(failing, 10));
  const wchar_t* frame = key;
  for (DWORD& offset : early.key) {
    offset = Number(frame, 16);
    while (*frame && *frame != L'.') ++frame;
    if (*frame) ++frame;
  }
  early.present = true;
}

bool EarlyFails(const wchar_t* rowName, void* calledFrom) {
  const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  const DWORD offset = static_cast<DWORD>(reinterpret_cast<uintptr_t>(calledFrom) - base);
  if (earlyCallCount < static_cast<int>(std::size(earlyCalls))) earlyCalls[earlyCallCount++] = {rowName, offset};
  if (early.record || lstrcmpW(rowName, early.rowName) != 0) return false;
  if (early.key[0] != offset || early.failing == static_cast<int>(Failing::Never)) return false;
  if (earlyInjections++ == 0) earlyInjectedAt = GetTickCount64();
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return true;
}

BOOL WINAPI EarlyDep(DWORD flags) {
  return EarlyFails(L"SetProcessDEPPolicy", __builtin_return_address(0)) ? FALSE : kernelDep(flags);
}
BOOL WINAPI EarlyMitigation(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size) {
  return EarlyFails(L"SetProcessMitigationPolicy", __builtin_return_address(0))
             ? FALSE
             : kernelMitigation(policy, buffer, size);
}

// --- Once the run time is up ------------------------------------------------------------------

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// Plain string building, no streams: the program's own replacements of the run time's error
// raisers (RuntimeErrors.cpp) leave no room for the stream library's.
std::string KeyText(const Key& key) {
  std::string text;
  for (DWORD frame : key) {
    char hex[12];
    wsprintfA(hex, "%lx.", frame);  // a DWORD is an unsigned long
    text += hex;
  }
  return text;
}

struct Out {
  std::string text;
  Out& operator<<(const std::string& s) { text += s; return *this; }
  Out& operator<<(const char* s) { text += s; return *this; }
  Out& operator<<(char c) { text += c; return *this; }
  Out& operator<<(long long n) { text += std::to_string(n); return *this; }
  Out& operator<<(unsigned long long n) { text += std::to_string(n); return *this; }
  Out& operator<<(int n) { text += std::to_string(n); return *this; }
  Out& operator<<(unsigned n) { text += std::to_string(n); return *this; }
  Out& operator<<(bool b) { text += b ? '1' : '0'; return *this; }
};

void Record(int row, const Key& key, Place place) {
  const int index = run->callCount++;
  if (index >= RunState::kMaxCalls) return;
  RecordedCall& call = run->calls[index];
  call = RecordedCall{};
  call.row = row;
  call.key = key;
  call.place = place;
  call.number = -1;
}

void WriteResult(int status) {
  Out out;
  out << "status " << status << '\n'
      << "startedAt " << run->startedAt << '\n'
      << "boxes " << run->boxes.load() << '\n'
      << "boxPlace " << static_cast<unsigned>(run->boxPlace) << '\n'
      << "boxShownAt " << run->boxShownAt << '\n'
      << "boxReturnedAt " << run->boxReturnedAt << '\n'
      << "splashVisibleAtBox " << run->splashVisibleAtBox << '\n'
      << "box " << Narrow(run->boxText) << '\n'
      << "loopStarted " << run->loopStarted.load() << '\n'
      << "splashPainted " << run->splashPainted.load() << '\n'
      << "shellOpened " << run->shellOpened.load() << '\n'
      << "shellCalls " << run->shellCalls.load() << '\n'
      << "shellFile " << Narrow(run->shellFile) << '\n'
      << "shellParameters " << Narrow(run->shellParameters) << '\n'
      << "repaintedOthers " << run->repaintedOthers.load() << '\n'
      << "injections " << run->injections.load() << '\n'
      << "injectedAt " << run->injectedAt.load() << '\n'
      << "injectedPlaces " << run->injectedPlaces.load() << '\n'
      << "callsLeftOut " << std::max(0, run->callCount - RunState::kMaxCalls) << '\n';
  const int calls = std::min<int>(run->callCount, RunState::kMaxCalls);
  for (int i = 0; i < calls; ++i) {
    const RecordedCall& call = run->calls[i];
    out << "call " << call.row << ' ' << KeyText(call.key) << ' ' << static_cast<unsigned>(call.place) << ' ' << call.number << ' '
        << Narrow(call.text) << '\n';
  }
  out << "done\n";
  ClassLib::ScopedFileHandle file(CreateFileW(early.resultFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.get(), out.text.data(), static_cast<DWORD>(out.text.size()), &written, nullptr);
}

}  // namespace

namespace ClassLib {
// The entry's calls (WinMain.cpp calls this in place of KernelStartupCalls in this build).
TStartupCalls FaultStartupCalls() noexcept {
  earlyStartedAt = GetTickCount64();
  ReadOrder();
  TStartupCalls calls = KernelStartupCalls();
  kernelDep = calls.SetProcessDEPPolicy;
  kernelMitigation = calls.SetProcessMitigationPolicy;
  if (calls.SetProcessDEPPolicy) calls.SetProcessDEPPolicy = EarlyDep;
  if (calls.SetProcessMitigationPolicy) calls.SetProcessMitigationPolicy = EarlyMitigation;
  return calls;
}
}  // namespace ClassLib

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  if (!early.present) return ShippedWinMain(instance, previous, commandLine, show);  // no order: as shipped
  static RunState state;
  run = &state;
  state.startedAt = earlyStartedAt;
  state.recording = early.record;
  state.failRow = early.record ? -1 : RowNamed(early.rowName);
  state.failKey = early.key;
  state.failing = static_cast<Failing>(early.failing);
  state.held = early.held;
  // The judge's view of the run; the run goes on without it.
  ClassLib::ScopedHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, early.liveName));
  if (mapping) state.live = static_cast<LiveState*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(LiveState)));
  if (early.record) {
    for (int i = 0; i < earlyCallCount; ++i) Record(RowNamed(earlyCalls[i].rowName), Key{earlyCalls[i].returnOffset}, AtStartUp);
  }
  if (earlyInjections > 0) {
    state.injectedAt = earlyInjectedAt;
    state.injections = earlyInjections;
    state.injectedPlaces = AtStartUp;
    if (state.live) state.live->injected = 1;
  }
  InstallSeam(ClassLib::SystemCalls());
  TestSupport::SetAllocationHook(OnAllocation);
  const int status = ShippedWinMain(instance, previous, commandLine, show);
  TestSupport::SetAllocationHook(nullptr);
  state.recording = false;
  WriteResult(status);
  return status;
}
