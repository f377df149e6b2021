// The whole program in-process, with the system calls that Wine cannot make fail
// replaced: no timers, no threads, a shell that fails, throws or blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Program.h"
#include "TestSupport.h"
#include "UMain.h"

using TestSupport::ErrorBoxes;
using TestSupport::ScopedSystemCalls;
using TestSupport::ScopedWorkingFolder;

namespace {

enum class ShellBehaviour { Succeeds, Fails, Throws, Blocks };

struct ShellCall {
  DWORD thread;
  bool parentIsTheSplash;
  std::wstring verb, file, parameters;
  bool noDirectory;
  int show;
};

// State the fake system functions share with the tests.
struct Fakes {
  ShellBehaviour shell = ShellBehaviour::Succeeds;
  std::vector<ShellCall> shellCalls;
  ScopedHandle shellEntered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ScopedHandle shellRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<int> threadsCreated{0};
  bool failThreads = false;
  UINT failTimersOfInterval = 0;  // 0: none; ~0u: all
};
Fakes* fakes = nullptr;

HINSTANCE WINAPI FakeShellExecute(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                  INT show) {
  fakes->shellCalls.push_back({GetCurrentThreadId(), parent == FrmPrincipal->Handle(), verb, file, parameters,
                               directory == nullptr, show});
  switch (fakes->shell) {
    case ShellBehaviour::Succeeds:
      return reinterpret_cast<HINSTANCE>(42);
    case ShellBehaviour::Fails:
      return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
    case ShellBehaviour::Throws:
      throw std::runtime_error("shell failed");
    case ShellBehaviour::Blocks:
      SetEvent(fakes->shellEntered.get());
      WaitForSingleObject(fakes->shellRelease.get(), INFINITE);
      return reinterpret_cast<HINSTANCE>(42);
  }
  return nullptr;
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id) {
  ++fakes->threadsCreated;
  if (fakes->failThreads) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ClassLib::RealSystemCalls().CreateThread(security, stack, start, parameter, flags, id);
}

// Five seconds are too long to wait for in a unit test: Timer1 runs at 50 ms here.
UINT_PTR WINAPI FakeSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  if (fakes->failTimersOfInterval == ~0u || fakes->failTimersOfInterval == interval) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return ClassLib::RealSystemCalls().SetTimer(window, id, interval == 5000 ? 50 : interval, proc);
}

// Sends the splash a message from another thread after a delay, as a user would;
// not sent when the scope ends first.
class DelayedMessage {
 public:
  DelayedMessage(UINT message, DWORD delayMs)
      : thread_([this, message, delayMs] {
          if (WaitForSingleObject(cancel_.get(), delayMs) == WAIT_TIMEOUT && FrmPrincipal)
            PostMessageW(FrmPrincipal->Handle(), message, 0, 0);
        }) {}
  ~DelayedMessage() {
    SetEvent(cancel_.get());
    thread_.join();
  }

 private:
  ScopedHandle cancel_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread_;
};

class Program : public testing::Test {
 protected:
  void SetUp() override {
    fakes = &fakes_;
    calls_->MessageBoxW = ErrorBoxes::Record;
    calls_->ShellExecuteW = FakeShellExecute;
    calls_->CreateThread = FakeCreateThread;
    calls_->SetTimer = FakeSetTimer;
    ErrorBoxes::Texts().clear();
  }
  void TearDown() override {
    Application->DestroyForms();
    FrmPrincipal = nullptr;
    fakes = nullptr;
  }
  // Runs the program and returns its exit status; a run of more than a few seconds is a hang.
  int Run() {
    const ULONGLONG start = GetTickCount64();
    DelayedMessage watchdog(WM_CLOSE, 4000);
    const int status = RunReiniciar();
    elapsedMs_ = GetTickCount64() - start;
    EXPECT_LT(elapsedMs_, 3500u) << "the program did not end by itself";
    return status;
  }

  Fakes fakes_;
  ScopedSystemCalls calls_;
  ScopedWorkingFolder folder_;
  ULONGLONG elapsedMs_ = 0;
};

TEST_F(Program, RelaunchesOnceThroughTheShellFromAWorkerThenEnds) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(fakes_.shellCalls.size(), 1u);
  const ShellCall& call = fakes_.shellCalls[0];
  EXPECT_NE(call.thread, GetCurrentThreadId());
  EXPECT_TRUE(call.parentIsTheSplash);
  EXPECT_EQ(call.verb, L"open");
  // The copy in the working directory, by its full name, so the shell cannot pick another one.
  EXPECT_TRUE(std::filesystem::path(call.file).is_absolute()) << call.file;
  EXPECT_EQ(std::filesystem::path(call.file).filename(), L"Gestao_Quorvenda.exe");
  EXPECT_TRUE(std::filesystem::equivalent(call.file, folder_.Path() / L"Gestao_Quorvenda.exe")) << call.file;
  EXPECT_EQ(call.parameters, L"1");
  EXPECT_TRUE(call.noDirectory);
  EXPECT_EQ(call.show, SW_SHOW);
  EXPECT_EQ(fakes_.threadsCreated, 1);
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

TEST_F(Program, WithoutTheExecutableEndsAtOnceAndStartsNothing) {
  struct Case {
    const char* what;
    void (*prepare)(const ScopedWorkingFolder&);
  };
  const Case cases[] = {
      {"missing", [](const ScopedWorkingFolder&) {}},
      {"a folder of that name",
       [](const ScopedWorkingFolder& f) { std::filesystem::create_directory(f.Path() / L"Gestao_Quorvenda.exe"); }},
  };
  for (const Case& c : cases) {
    ScopedWorkingFolder folder;
    c.prepare(folder);
    EXPECT_EQ(Run(), 0) << c.what;
    EXPECT_EQ(fakes_.threadsCreated, 0) << c.what;
    EXPECT_TRUE(fakes_.shellCalls.empty()) << c.what;
    Application->DestroyForms();
  }
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

TEST_F(Program, AShellThatFailsOrThrowsStillEndsTheHelperQuietly) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe", "not a program");
  for (ShellBehaviour behaviour : {ShellBehaviour::Fails, ShellBehaviour::Throws}) {
    fakes_.shell = behaviour;
    fakes_.shellCalls.clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fakes_.shellCalls.size(), 1u);
    Application->DestroyForms();
  }
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

TEST_F(Program, NoTimerLeftAtStartUpEndsWithStatusOneBeforeTheLoop) {
  fakes_.failTimersOfInterval = ~0u;
  EXPECT_EQ(RunReiniciar(), 1);
  ASSERT_EQ(ErrorBoxes::Texts().size(), 1u);
  EXPECT_EQ(ErrorBoxes::Texts()[0], L"Not enough timers available.");
  EXPECT_EQ(FrmPrincipal, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(Program, Timer1ThatCannotBeArmedShowsTheErrorAndNeverRelaunches) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  fakes_.failTimersOfInterval = 5000;
  DelayedMessage close(WM_CLOSE, 400);
  EXPECT_EQ(Run(), 0);
  EXPECT_GE(elapsedMs_, 350u) << "the splash stays until it is closed";
  ASSERT_EQ(ErrorBoxes::Texts().size(), 1u);
  EXPECT_EQ(ErrorBoxes::Texts()[0], L"Not enough timers available.");
  EXPECT_TRUE(fakes_.shellCalls.empty());
}

TEST_F(Program, AWorkerThatCannotBeCreatedShowsTheErrorOnceAndTheSplashStays) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  fakes_.failThreads = true;
  bool showingAfterError = false;
  DelayedMessage close(WM_CLOSE, 500);
  std::thread observer([&] {
    Sleep(300);
    showingAfterError = FrmPrincipal && IsWindowVisible(FrmPrincipal->Handle());
  });
  EXPECT_EQ(Run(), 0);
  observer.join();
  EXPECT_TRUE(showingAfterError);
  EXPECT_EQ(fakes_.threadsCreated, 1) << "nothing retries the launch";
  ASSERT_EQ(ErrorBoxes::Texts().size(), 1u);
  EXPECT_EQ(ErrorBoxes::Texts()[0].rfind(L"Thread creation error: ", 0), 0u) << ErrorBoxes::Texts()[0];
  EXPECT_TRUE(fakes_.shellCalls.empty());
}

// The user double-clicks while the worker is still in the shell call: the helper
// ends at once, and the worker's late hand-over must neither crash nor hang.
TEST_F(Program, DoubleClickWhileTheShellCallRunsEndsAtOnceAndTheLateHandOverIsHarmless) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  fakes_.shell = ShellBehaviour::Blocks;
  std::thread user([&] {
    if (WaitForSingleObject(fakes_.shellEntered.get(), 3000) == WAIT_OBJECT_0)
      PostMessageW(FrmPrincipal->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(150, 30));
  });
  EXPECT_EQ(Run(), 0);
  user.join();
  ASSERT_EQ(fakes_.shellCalls.size(), 1u);
  ScopedHandle worker(OpenThread(SYNCHRONIZE, FALSE, fakes_.shellCalls[0].thread));
  ASSERT_TRUE(worker);
  EXPECT_EQ(WaitForSingleObject(worker.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still in the shell";

  Application->DestroyForms();  // as the shutdown after the loop does
  SetEvent(fakes_.shellRelease.get());
  EXPECT_EQ(WaitForSingleObject(worker.get(), 2000), WAIT_OBJECT_0) << "the worker hangs in its hand-over";
  MSG stray;
  EXPECT_FALSE(PeekMessageW(&stray, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a late quit request was posted";
}

}  // namespace
