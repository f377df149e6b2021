#include "ChildRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Program.h"
#include "SystemLibrary.h"
#include "TestSupport.h"
#include "UMain.h"

using namespace ClassLib;

namespace Faults {
namespace {

// The run reports a hang and ends itself after this; the parent ends a child that does not
// end within kChildLimitMs, whether or not it has written its result.
constexpr DWORD kHangMs = kCloseAfterMs + kEndAfterCloseMs + 1000;
constexpr DWORD kChildLimitMs = kHangMs + 10000;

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

std::string OrderText(const std::string& resultFile, const Order& order) {
  std::ostringstream text;
  text << resultFile << '|' << (order.record ? "record" : "fail") << '|' << order.row << '|' << KeyText(order.key)
       << '|' << static_cast<int>(order.failing);
  return text.str();
}

bool OrderFromEnvironment(std::string& resultFile, Order& order) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(kOrderVariable, value, static_cast<DWORD>(std::size(value)));
  if (length == 0 || length >= std::size(value)) return false;
  std::istringstream in(Narrow(value));
  std::string mode, row, key, failing;
  std::getline(in, resultFile, '|');
  std::getline(in, mode, '|');
  std::getline(in, row, '|');
  std::getline(in, key, '|');
  std::getline(in, failing, '|');
  order.record = mode == "record";
  order.row = std::stoi(row);
  order.key = KeyFromText(key);
  order.failing = static_cast<Failing>(std::stoi(failing));
  return true;
}

void WriteResult(const std::string& resultFile, const char* ending, int status, ULONGLONG elapsedMs) {
  std::ofstream out(std::filesystem::u8path(resultFile), std::ios::trunc);
  out << "ending " << ending << '\n'
      << "status " << status << '\n'
      << "elapsed " << elapsedMs << '\n'
      << "closeSentAt " << run->closeSentAtMs << '\n'
      << "boxes " << run->boxes << '\n'
      << "boxPlace " << run->boxPlace << '\n'
      << "box " << Narrow(run->boxText) << '\n'
      << "loopStarted " << run->loopStarted << '\n'
      << "shellOpened " << run->shellOpened << '\n'
      << "repaintedOthers " << run->repaintedOthers << '\n'
      << "injections " << run->injections << '\n'
      << "callsLeftOut " << std::max(0, run->callCount - RunState::kMaxCalls) << '\n';
  const int calls = std::min<int>(run->callCount, RunState::kMaxCalls);
  for (int i = 0; i < calls; ++i) {
    const RecordedCall& call = run->calls[i];
    out << "call " << call.row << ' ' << KeyText(call.key) << ' ' << call.place << ' ' << call.number << ' '
        << Narrow(call.text) << '\n';
  }
  out << "done\n";
}

struct Watchdog {
  const std::string* resultFile;
  ScopedHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  static DWORD WINAPI Watch(LPVOID parameter) noexcept {
    auto* self = static_cast<Watchdog*>(parameter);
    if (WaitForSingleObject(self->finished.get(), kHangMs) == WAIT_OBJECT_0) return 0;
    TestSupport::SetAllocationHook(nullptr);
    try {
      WriteResult(*self->resultFile, "hang", -1, GetTickCount64() - run->startedAt);
    } catch (...) {
    }
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
  }
};

// The user closes a splash that is still up.
void CALLBACK CloseTheSplash(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  if (!FrmPrincipal) return;
  run->closeSentAtMs = static_cast<long long>(GetTickCount64() - run->startedAt);
  PostMessageW(FrmPrincipal->Handle(), WM_CLOSE, 0, 0);
}

// The child: one run of the program as ordered, its result written to the order's file.
void RunOnceAsOrdered(const std::string& resultFile, const Order& order) {
  static RunState state;
  run = &state;
  state.recording = order.record;
  state.failRow = order.record ? -1 : order.row;
  state.failKey = order.key;
  state.failing = order.failing;

  TestSupport::ScopedWorkingFolder folder;
  folder.CreateFile(L"Gestao_Quorvenda.exe");
  TestSupport::ScopedSystemCalls calls;
  InstallSeam(*calls);

  Watchdog watchdog{&resultFile};
  ScopedHandle watching(CreateThread(nullptr, 0, &Watchdog::Watch, &watchdog, 0, nullptr));
  const UINT_PTR closer = SetTimer(nullptr, 0, kCloseAfterMs, CloseTheSplash);
  state.startedAt = GetTickCount64();
  TestSupport::SetAllocationHook(OnAllocation);
  // The program's entry, with the calls of the table in place of kernel32's.
  TStartupCalls startup = KernelStartupCalls();
  startup.SetProcessDEPPolicy = calls->SetProcessDEPPolicy;
  startup.SetProcessMitigationPolicy = calls->SetProcessMitigationPolicy;
  SecureProcess(startup);
  const int status = RunReiniciar(kShellCallBoundMs);
  TestSupport::SetAllocationHook(nullptr);
  const ULONGLONG elapsedMs = GetTickCount64() - state.startedAt;
  state.recording = false;
  KillTimer(nullptr, closer);
  SetEvent(watchdog.finished.get());
  WaitForSingleObject(watching.get(), INFINITE);
  WriteResult(resultFile, "ended", status, elapsedMs);
}

std::wstring TestProgramPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

}  // namespace

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

TEST(FaultInjection, DISABLED_OneRunOfTheProgram) {
  std::string resultFile;
  Order order;
  if (!OrderFromEnvironment(resultFile, order)) GTEST_SKIP() << "started by FaultInjection.EveryCall... with an order";
  RunOnceAsOrdered(resultFile, order);
}

StartedChild StartChild(const Order& order) {
  static int counter = 0;
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  StartedChild child;
  child.resultFile = std::wstring(folder) + L"reiniciar-fault-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++counter) + L".txt";
  const std::string orderText = OrderText(Narrow(child.resultFile.c_str()), order);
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

namespace {

// True when the process ended by then; else it is ended.
bool EndedBy(HANDLE process, ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  if (WaitForSingleObject(process, left) == WAIT_OBJECT_0) return true;
  TerminateProcess(process, 4);
  WaitForSingleObject(process, 5000);
  return false;
}

}  // namespace

ChildResult FinishChild(StartedChild& child) {
  ChildResult result;
  if (!child.process) return result;
  const bool ended = EndedBy(child.process.get(), child.startedAt + kChildLimitMs);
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
    if (name == "boxPlace") {
      unsigned place = AtStartUp;
      fields >> place;
      result.boxPlace = static_cast<Place>(place);
    }
    if (name == "box") std::getline(fields >> std::ws, result.boxText);
    if (name == "loopStarted") fields >> result.loopStarted;
    if (name == "shellOpened") fields >> result.shellOpened;
    if (name == "repaintedOthers") fields >> result.repaintedOthers;
    if (name == "injections") fields >> result.injections;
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
  DeleteFileW(child.resultFile.c_str());

  // The process is judged with its result: a run that was over is only over once its process
  // has exited, with code 0 (GoogleTest's, for a test that returned).
  if (!done) {
    result.ending = ended ? "crash" : "hang";
  } else if (ending != "ended") {
    result.ending = ending;  // the run's own watchdog: "hang"
  } else if (!ended) {
    result.ending = "hang after its result";
  } else if (result.exitCode != 0) {
    result.ending = "crash after its result";
  } else {
    result.ending = "ended";
  }
  return result;
}

ChildResult RunChild(const Order& order) {
  StartedChild child = StartChild(order);
  return FinishChild(child);
}

}  // namespace Faults
