// The whole program in-process, with the system calls that Wine cannot make fail
// replaced: no timers, no threads, no window, a shell that fails, throws or blocks.
// Besides the program's own worker these tests start no thread: a 32-bit process
// under the emulated test rig cannot have two extra threads at once.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <optional>
#include <stdexcept>

#include "Program.h"
#include "TestSupport.h"
#include "UMain.h"

using namespace ClassLib;
using TestSupport::DelayedMessage;
using TestSupport::ErrorBoxes;
using TestSupport::ScopedSystemCalls;
using TestSupport::ScopedWorkingFolder;

namespace {

enum class ShellBehaviour { Succeeds, Fails, Throws, DoubleClickedDuringTheCall, SessionEndedDuringTheCall };

struct ShellCall {
  DWORD thread;
  bool parentIsTheSplash;
  std::wstring verb, file, parameters;
  bool noDirectory;
  int show;
  HRESULT apartmentQuery;  // of the calling thread, during the call
  APTTYPE apartment;
};

// State the fake system functions share with the tests.
struct Fakes {
  ShellBehaviour shell = ShellBehaviour::Succeeds;
  std::vector<ShellCall> shellCalls;
  HWND splash = nullptr;  // the splash's window, read on the main thread when it is made
  // ...DuringTheCall: the call takes this long, or until shellRelease.
  DWORD shellHoldMs = 0;
  ScopedHandle shellRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<ULONGLONG> shellReturnedAt{0};
  std::atomic<bool> splashGoneBeforeTheCallReturned{false};
  std::atomic<int> threadsCreated{0};
  bool failThreads = false;
  bool failResume = false;
  bool failAllocationsInThreadCreation = false;
  UINT failTimersOfInterval = 0;    // 0: none; ~0u: all
  UINT timer1Ms = 50;               // Timer1's five seconds, shortened
  bool failFullPath = false;
  const wchar_t* failWindowOfClass = nullptr;
  int opacityAtErrorBox = -1;
  int opacityLater = -1;
  bool failCom = false;
  std::vector<std::string> workerCalls;  // COM and the shell, in their order
};
Fakes* fakes = nullptr;

// The user signs out: Windows asks the splash whether the session may end, then, once every
// program has answered, tells it whether it does (sent from timers of the loop, as Windows sends
// them while it waits). Between the two, another program may hold the end up for minutes, and
// any program may ask without an outcome ever following.
struct SessionEnd {
  BOOL ends;
  LRESULT answer = -1;  // to the question
  bool undecided = false;  // asked, and not yet told
  bool telling = false;    // inside the outcome's message
  bool threadMadeWhileTelling = false;
  bool closedOnceTold = false;  // a close sent right after the outcome, before the loop goes on
  // While undecided: the splash's colours and indicator frames seen change.
  int blinks = 0, frames = 0;
  TColor color = 0;
  int frame = 0;
} sessionEnd{FALSE};

// Reads the splash's opacity a while after the start, from a timer of the main loop.
void CALLBACK SampleOpacity(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  if (FrmPrincipal && fakes) fakes->opacityLater = FrmPrincipal->AlphaBlendValue();
}

HINSTANCE WINAPI FakeShellExecute(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                  INT show) {
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT apartmentQuery = CoGetApartmentType(&apartment, &qualifier);
  fakes->shellCalls.push_back({GetCurrentThreadId(), parent == fakes->splash, verb, file, parameters,
                               directory == nullptr, show, apartmentQuery, apartment});
  fakes->workerCalls.push_back("ShellExecuteW");
  switch (fakes->shell) {
    case ShellBehaviour::Succeeds:
      return reinterpret_cast<HINSTANCE>(42);
    case ShellBehaviour::Fails:
      return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
    case ShellBehaviour::Throws:
      throw std::runtime_error("shell failed");
    case ShellBehaviour::DoubleClickedDuringTheCall:
    case ShellBehaviour::SessionEndedDuringTheCall:
      if (fakes->shell == ShellBehaviour::DoubleClickedDuringTheCall) {
        // The user double-clicks the splash's background while the shell is still busy.
        PostMessageW(parent, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(150, 30));
      } else {
        // The user signs out: Windows asks, then tells, each top-level window of the helper.
        SendMessageW(parent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(parent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      }
      WaitForSingleObject(fakes->shellRelease.get(), fakes->shellHoldMs);
      fakes->splashGoneBeforeTheCallReturned = !IsWindow(parent);
      fakes->shellReturnedAt = GetTickCount64();
      return reinterpret_cast<HINSTANCE>(42);
  }
  return nullptr;
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id) {
  ++fakes->threadsCreated;
  if (sessionEnd.telling) sessionEnd.threadMadeWhileTelling = true;
  if (fakes->failAllocationsInThreadCreation) TestSupport::FailAllocations(true);  // the error box turns it off
  if (fakes->failThreads) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ClassLib::RealSystemCalls().CreateThread(security, stack, start, parameter, flags, id);
}

DWORD WINAPI FakeResumeThread(HANDLE thread) {
  if (fakes->failResume) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  return ClassLib::RealSystemCalls().ResumeThread(thread);
}

HWND WINAPI FakeCreateWindow(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                             int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  if (fakes->failWindowOfClass && std::wstring(className) == fakes->failWindowOfClass) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const HWND window = ClassLib::RealSystemCalls().CreateWindowExW(exStyle, className, title, style, x, y, width,
                                                                   height, parent, menu, instance, parameter);
  if (std::wstring(className) == L"TFrmPrincipal") fakes->splash = window;
  return window;
}

// Five seconds are too long to wait for in a unit test: Timer1 runs at 50 ms here.
UINT_PTR WINAPI FakeSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  if (fakes->failTimersOfInterval == ~0u || fakes->failTimersOfInterval == interval) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return ClassLib::RealSystemCalls().SetTimer(window, id, interval == 5000 ? fakes->timer1Ms : interval, proc);
}

DWORD WINAPI FakeGetFullPathName(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (fakes->failFullPath) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return ClassLib::RealSystemCalls().GetFullPathNameW(name, size, buffer, filePart);
}

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD flags) {
  fakes->workerCalls.push_back("CoInitializeEx " + std::to_string(flags));
  if (fakes->failCom) return RPC_E_CHANGED_MODE;
  return ClassLib::RealSystemCalls().CoInitializeEx(reserved, flags);
}

void WINAPI FakeCoUninitialize() {
  fakes->workerCalls.push_back("CoUninitialize");
  ClassLib::RealSystemCalls().CoUninitialize();
}

int WINAPI RecordErrorBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  TestSupport::FailAllocations(false);
  if (FrmPrincipal) fakes->opacityAtErrorBox = FrmPrincipal->AlphaBlendValue();
  return ErrorBoxes::Record(owner, text, caption, type);
}

void CALLBACK AskToEndTheSession(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  if (!FrmPrincipal) return;
  sessionEnd.answer = SendMessageW(FrmPrincipal->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  sessionEnd.undecided = true;
  sessionEnd.color = FrmPrincipal->Color();
  sessionEnd.frame = FrmPrincipal->AI->FrameIndex();
}
void CALLBACK TellTheSessionsEnd(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  if (!FrmPrincipal) return;
  sessionEnd.undecided = false;
  sessionEnd.telling = true;
  SendMessageW(FrmPrincipal->Handle(), WM_ENDSESSION, sessionEnd.ends, ENDSESSION_LOGOFF);
  sessionEnd.telling = false;
  if (sessionEnd.closedOnceTold) SendMessageW(FrmPrincipal->Handle(), WM_CLOSE, 0, 0);
}
void CALLBACK WatchTheSplashWhileUndecided(HWND, UINT, UINT_PTR, DWORD) noexcept {
  if (!FrmPrincipal || !sessionEnd.undecided) return;
  if (FrmPrincipal->Color() != sessionEnd.color) ++sessionEnd.blinks;
  if (FrmPrincipal->AI->FrameIndex() != sessionEnd.frame) ++sessionEnd.frames;
  sessionEnd.color = FrmPrincipal->Color();
  sessionEnd.frame = FrmPrincipal->AI->FrameIndex();
}

// The worker, once it has made its shell call, by the thread id the call recorded.
ScopedHandle WorkerOf(const ShellCall& call) { return ScopedHandle(OpenThread(SYNCHRONIZE, FALSE, call.thread)); }

// The end's bound on the wait for a shell call in flight, in these tests.
constexpr DWORD kShellCallBoundMs = 1000;

class Program : public testing::Test {
 protected:
  void SetUp() override {
    fakes = &fakes_;
    calls_->MessageBoxW = RecordErrorBox;
    calls_->ShellExecuteW = FakeShellExecute;
    calls_->CreateThread = FakeCreateThread;
    calls_->ResumeThread = FakeResumeThread;
    calls_->CreateWindowExW = FakeCreateWindow;
    calls_->SetTimer = FakeSetTimer;
    calls_->CoInitializeEx = FakeCoInitializeEx;
    calls_->CoUninitialize = FakeCoUninitialize;
    calls_->GetFullPathNameW = FakeGetFullPathName;
    ErrorBoxes::Texts().clear();
  }
  void TearDown() override {
    TestSupport::FailAllocations(false);
    Application->DestroyForms();
    FrmPrincipal = nullptr;
    fakes = nullptr;
    MSG stray;
    while (PeekMessageW(&stray, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Runs the program and returns its exit status; a run of more than a few seconds is a hang.
  // The end waits for a shell call in flight for kShellCallBoundMs here, not the real 3 s.
  int Run(ULONGLONG limitMs = 3500) {
    const ULONGLONG start = GetTickCount64();
    DelayedMessage watchdog(WM_CLOSE, static_cast<UINT>(limitMs + 500));
    const int status = RunReiniciar(kShellCallBoundMs);
    elapsedMs_ = GetTickCount64() - start;
    EXPECT_LT(elapsedMs_, limitMs) << "the program did not end by itself";
    return status;
  }

  Fakes fakes_;
  ScopedSystemCalls calls_;
  ScopedWorkingFolder folder_;
  ULONGLONG elapsedMs_ = 0;
};

// The runs that get as far as starting the program's worker thread (or trying to): the
// 32-bit unit run leaves this suite out (see CMakeLists.txt).
class ProgramWithWorker : public Program {};

TEST_F(ProgramWithWorker, RelaunchesOnceThroughTheShellFromAWorkerThenEnds) {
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

// Windows lets the shell hand the call to extensions that need COM on the calling thread:
// the worker sets it up, single-threaded, around the call, and ends it after the call when
// it had set it up.
TEST_F(ProgramWithWorker, AShellCallRunsWithCOMSetUpOnTheWorkerForTheCallOnly) {
  struct Case {
    const char* what;
    bool failCom;
    std::vector<std::string> workerCalls;
  };
  const std::string initialize =
      "CoInitializeEx " + std::to_string(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const Case cases[] = {
      {"COM set up", false, {initialize, "ShellExecuteW", "CoUninitialize"}},
      {"COM cannot be set up: the call is made all the same", true, {initialize, "ShellExecuteW"}},
  };
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  for (const Case& c : cases) {
    fakes_.failCom = c.failCom;
    fakes_.workerCalls.clear();
    fakes_.shellCalls.clear();
    EXPECT_EQ(Run(), 0) << c.what;
    ASSERT_EQ(fakes_.shellCalls.size(), 1u) << c.what;
    // The end may come before the worker's last steps: wait for the worker.
    const ScopedHandle worker = WorkerOf(fakes_.shellCalls[0]);
    if (worker) {
      EXPECT_EQ(WaitForSingleObject(worker.get(), 2000), WAIT_OBJECT_0) << c.what;
    }
    EXPECT_EQ(fakes_.workerCalls, c.workerCalls) << c.what;
    if (!c.failCom) {
      EXPECT_EQ(fakes_.shellCalls[0].apartmentQuery, S_OK) << c.what;
      EXPECT_EQ(fakes_.shellCalls[0].apartment, APTTYPE_STA) << c.what;
    }
    Application->DestroyForms();
  }
}

// The helper agrees at once that the session may end (it has nothing to save). When the
// session ends, it ends quietly and starts nothing; when the end is cancelled, it goes on and
// relaunches once. Between its answer and the outcome the splash lives on (it blinks, its
// indicator turns, a double-click ends it) and only the relaunch waits: one that came due
// meanwhile comes when the end is cancelled, from the loop once the outcome's message has been
// answered, and never when the end is confirmed, no outcome ever comes, or a close is answered
// before the loop takes it.
TEST_F(ProgramWithWorker, TheSessionsEndEndsTheHelperAtOnceAndAnEndCancelledChangesNothing) {
  struct Case {
    const char* what;
    BOOL ends;
    UINT askedAtMs, toldAtMs;  // Timer1 fires at 1000 ms here; told at 0: never
    UINT doubleClickAtMs;      // 0: none
    size_t shellCalls;
    ULONGLONG endsAfterAtLeastMs, endsBeforeMs;
    int blinksWhileUndecided, framesWhileUndecided;  // at least
    bool closedOnceTold = false;
  };
  const Case cases[] = {
      {"the session ends", TRUE, 100, 150, 0, 0, 150, 900, 0, 0},
      {"the end is cancelled: the relaunch on time", FALSE, 100, 150, 0, 1, 1000, 3500, 0, 0},
      {"agreed before the relaunch was due, the end confirmed after", TRUE, 800, 1400, 0, 0, 1400, 2200, 0, 0},
      {"agreed before the relaunch was due, the end cancelled after: the relaunch at once", FALSE, 800, 1400, 0, 1,
       1400, 2200, 0, 0},
      // The blink flips every 600 ms and the indicator turns every 100 ms: over 1.3 s, two and a
      // dozen, counted with room for a busy machine.
      {"agreed early, the end cancelled long after the relaunch was due", FALSE, 100, 1400, 0, 1, 1400, 2200, 2, 6},
      {"asked, and never told: a double-click still ends it, nothing started", FALSE, 100, 0, 1600, 0, 1600, 2400,
       2, 6},
      // The close is answered before the loop takes the relaunch the outcome released: it wins.
      {"agreed before the relaunch was due, the end cancelled after, then a close: nothing started", FALSE, 800, 1400,
       0, 0, 1400, 2200, 0, 0, true},
  };
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  fakes_.timer1Ms = 1000;
  const UINT_PTR watch = SetTimer(nullptr, 0, 20, WatchTheSplashWhileUndecided);
  for (const Case& c : cases) {
    fakes_.shellCalls.clear();
    sessionEnd = SessionEnd{c.ends};
    sessionEnd.closedOnceTold = c.closedOnceTold;
    SetTimer(nullptr, 0, c.askedAtMs, AskToEndTheSession);
    if (c.toldAtMs) SetTimer(nullptr, 0, c.toldAtMs, TellTheSessionsEnd);
    std::optional<DelayedMessage> doubleClick;
    if (c.doubleClickAtMs) doubleClick.emplace(WM_LBUTTONDBLCLK, c.doubleClickAtMs);
    EXPECT_EQ(Run(), 0) << c.what;
    EXPECT_EQ(sessionEnd.answer, TRUE) << c.what << ": the helper kept the session from ending";
    EXPECT_EQ(fakes_.shellCalls.size(), c.shellCalls) << c.what;
    EXPECT_GE(elapsedMs_, c.endsAfterAtLeastMs) << c.what;
    EXPECT_LT(elapsedMs_, c.endsBeforeMs) << c.what;
    EXPECT_GE(sessionEnd.blinks, c.blinksWhileUndecided) << c.what << ": the blink stopped while undecided";
    EXPECT_GE(sessionEnd.frames, c.framesWhileUndecided) << c.what << ": the indicator stopped while undecided";
    EXPECT_FALSE(sessionEnd.threadMadeWhileTelling)
        << c.what << ": the relaunch ran inside the message that told the outcome";
    Application->DestroyForms();
  }
  KillTimer(nullptr, watch);
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

// A name that cannot be made full counts as missing: the shell is never given the bare name,
// which it would also look for beside the helper and in the system's folders.
TEST_F(Program, WithoutTheExecutableEndsAtOnceAndStartsNothing) {
  struct Case {
    const char* what;
    void (*prepare)(const ScopedWorkingFolder&);
    bool failFullPath;
  };
  const Case cases[] = {
      {"missing", [](const ScopedWorkingFolder&) {}, false},
      {"a folder of that name",
       [](const ScopedWorkingFolder& f) { std::filesystem::create_directory(f.Path() / L"Gestao_Quorvenda.exe"); },
       false},
      {"there, but its full name cannot be made",
       [](const ScopedWorkingFolder& f) { f.CreateFile(L"Gestao_Quorvenda.exe"); }, true},
  };
  for (const Case& c : cases) {
    ScopedWorkingFolder folder;
    c.prepare(folder);
    fakes_.failFullPath = c.failFullPath;
    EXPECT_EQ(Run(), 0) << c.what;
    EXPECT_EQ(fakes_.threadsCreated, 0) << c.what;
    EXPECT_TRUE(fakes_.shellCalls.empty()) << c.what;
    Application->DestroyForms();
  }
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

TEST_F(ProgramWithWorker, AShellThatFailsOrThrowsStillEndsTheHelperQuietly) {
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

// A window of the start-up that cannot be made ends it as the form's own window does, with
// the box and status 1, before the loop:
// - the main thread's hidden window, which takes the ticks and wakes the loop: without it the
//   worker's hand-over could not wake the loop and would wait for ever;
// - a control's: the control would paint nothing, and its repaints, asked for no window,
//   would repaint every window on the desktop.
TEST_F(Program, AWindowOfTheStartUpThatCannotBeMadeEndsWithStatusOneBeforeTheLoop) {
  for (const wchar_t* className : {L"TMainThreadWindow", L"TPanel", L"TActivityIndicator"}) {
    SCOPED_TRACE(testing::Message() << className);
    fakes_.failWindowOfClass = className;
    ErrorBoxes::Texts().clear();
    EXPECT_EQ(RunReiniciar(), 1);
    ASSERT_EQ(ErrorBoxes::Texts().size(), 1u);
    EXPECT_EQ(ErrorBoxes::Texts()[0].rfind(L"Error creating window: ", 0), 0u) << ErrorBoxes::Texts()[0];
    EXPECT_EQ(FrmPrincipal, nullptr);
  }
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

// The worker cannot be made or cannot be started: the error box, once; no retry; the
// splash stays, and keeps turning, until it is closed; nothing of a thread is left.
TEST_F(ProgramWithWorker, AWorkerThatCannotStartShowsTheErrorOnceAndTheSplashStaysAlive) {
  struct Case {
    const char* what;
    bool failThreads, failResume;
    const wchar_t* errorText;
  };
  const Case cases[] = {
      {"no thread", true, false, L"Thread creation error: "},
      {"cannot be resumed", false, true, L"Cannot start thread: "},
  };
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  for (const Case& c : cases) {
    fakes_.failThreads = c.failThreads;
    fakes_.failResume = c.failResume;
    fakes_.threadsCreated = 0;
    fakes_.opacityAtErrorBox = fakes_.opacityLater = -1;
    ErrorBoxes::Texts().clear();
    DelayedMessage close(WM_CLOSE, 600);
    SetTimer(nullptr, 0, 500, SampleOpacity);
    EXPECT_EQ(Run(), 0) << c.what;
    EXPECT_GE(elapsedMs_, 550u) << c.what << ": the splash stays until it is closed";
    EXPECT_EQ(fakes_.threadsCreated, 1) << c.what << ": nothing retries the launch";
    ASSERT_EQ(ErrorBoxes::Texts().size(), 1u) << c.what;
    EXPECT_EQ(ErrorBoxes::Texts()[0].rfind(c.errorText, 0), 0u) << ErrorBoxes::Texts()[0];
    EXPECT_TRUE(fakes_.shellCalls.empty()) << c.what;
    // The main thread went on with the splash after the error: the fade went on.
    EXPECT_GT(fakes_.opacityLater, fakes_.opacityAtErrorBox) << c.what;
    EXPECT_GE(fakes_.opacityAtErrorBox, 50) << c.what;
    Application->DestroyForms();
  }
}

// Reporting an error needs memory; when there is none, the report must not escape
// the window procedure (on i686 that ends the program at once): a fixed text is
// shown instead, and the splash goes on until it is closed.
TEST_F(Program, AnErrorReportThatCannotAllocateShowsAFixedTextAndTheLoopGoesOn) {
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  fakes_.failThreads = true;
  fakes_.failAllocationsInThreadCreation = true;
  DelayedMessage close(WM_CLOSE, 500);
  EXPECT_EQ(Run(), 0);
  EXPECT_GE(elapsedMs_, 450u) << "the splash stays until it is closed";
  EXPECT_EQ(ErrorBoxes::Texts(), std::vector<std::wstring>{L"Out of memory."});
}

// The user double-clicks, or the session ends, while the worker is still in the shell call:
// the splash goes at once, but the process ends only when the call has returned, so the main
// application is never cut off half-made; a call that never returns keeps it only for a
// bounded time. The worker's late hand-over neither crashes nor hangs.
TEST_F(ProgramWithWorker, AnEndDuringTheShellCallRemovesTheSplashAtOnceAndEndsWhenTheCallReturns) {
  struct Case {
    const char* what;
    ShellBehaviour request;
    DWORD shellHoldMs;
    ULONGLONG endsAfterAtLeastMs, endsBeforeMs;
  };
  const Case cases[] = {
      {"double-click, the call returns after 300 ms", ShellBehaviour::DoubleClickedDuringTheCall, 300, 300,
       kShellCallBoundMs},
      {"double-click, the call never returns", ShellBehaviour::DoubleClickedDuringTheCall, INFINITE,
       kShellCallBoundMs - 100, kShellCallBoundMs + 2000},
      {"the session ends, the call returns after 300 ms", ShellBehaviour::SessionEndedDuringTheCall, 300, 300,
       kShellCallBoundMs},
  };
  folder_.CreateFile(L"Gestao_Quorvenda.exe");
  for (const Case& c : cases) {
    fakes_.shell = c.request;
    fakes_.shellCalls.clear();
    fakes_.shellHoldMs = c.shellHoldMs;
    fakes_.shellReturnedAt = 0;
    fakes_.splashGoneBeforeTheCallReturned = false;
    ResetEvent(fakes_.shellRelease.get());
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Run(c.endsBeforeMs), 0) << c.what;
    const ULONGLONG ended = GetTickCount64();
    ASSERT_EQ(fakes_.shellCalls.size(), 1u) << c.what;
    EXPECT_FALSE(IsWindow(fakes_.splash)) << c.what << ": the splash is gone";
    EXPECT_GE(ended - start, c.endsAfterAtLeastMs) << c.what;
    if (c.shellHoldMs != INFINITE) {
      EXPECT_TRUE(fakes_.splashGoneBeforeTheCallReturned) << c.what << ": the splash waited for the shell";
      EXPECT_NE(fakes_.shellReturnedAt.load(), 0u) << c.what << ": the process ended inside the shell call";
      EXPECT_LE(fakes_.shellReturnedAt.load(), ended) << c.what;
    } else {
      EXPECT_EQ(fakes_.shellReturnedAt.load(), 0u) << c.what << ": still in the shell";
    }

    const ScopedHandle worker = WorkerOf(fakes_.shellCalls[0]);
    SetEvent(fakes_.shellRelease.get());
    if (worker) {
      EXPECT_EQ(WaitForSingleObject(worker.get(), 2000), WAIT_OBJECT_0) << c.what << ": the worker hangs";
    }
    MSG stray;
    EXPECT_FALSE(PeekMessageW(&stray, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << c.what << ": a late quit request";
  }
}

}  // namespace
