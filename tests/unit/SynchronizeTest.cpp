// Thread objects and the hand-over to the main thread. At most one worker runs at a
// time: a 32-bit process under the emulated test rig cannot have two extra threads.
#include <gtest/gtest.h>

#include <atomic>

#include "Application.h"
#include "TestSupport.h"

using namespace ClassLib;
using TestSupport::ScopedSystemCalls;

namespace {

// Runs body on a worker thread made by TThread; the worker frees itself.
void StartWorker(TProc body) {
  TThread* worker = TThread::CreateAnonymousThread(std::move(body));
  worker->FreeOnTerminate = true;
  worker->Start();
}

// Set when the last copy of a body is gone, that is when its thread object is destroyed.
struct DestroyedFlag {
  ScopedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  struct Token {
    HANDLE event;
    ~Token() { SetEvent(event); }
  };
  std::shared_ptr<Token> Token() { return std::make_shared<struct Token>(event.get()); }
  bool WaitMs(DWORD ms) const { return WaitForSingleObject(event.get(), ms) == WAIT_OBJECT_0; }
};

class Synchronize : public testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
};

TEST_F(Synchronize, RunsOnTheMainThreadFromAnIdleLoopAndWaitsForIt) {
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> workerSawFinished{false};
  StartWorker([&] {
    Sleep(100);  // let the main thread go idle in the loop first
    TThread::Synchronize(TThread::CurrentThread(), [&] {
      ranOn = GetCurrentThreadId();
      Sleep(50);
      finished = true;
    });
    workerSawFinished = finished.load();
    TThread::Synchronize(TThread::CurrentThread(), [] { Application->Terminate(); });
  });
  Application->Run();  // ends only through the worker's second hand-over
  EXPECT_EQ(ranOn.load(), MainThreadID());
  EXPECT_TRUE(workerSawFinished.load()) << "Synchronize returned before the method had run";
}

TEST_F(Synchronize, AnErrorInTheMethodIsRaisedAgainOnTheWorker) {
  std::atomic<bool> caught{false};
  StartWorker([&] {
    try {
      TThread::Synchronize(TThread::CurrentThread(), [] { throw EThread(L"boom"); });
    } catch (const EThread& e) {
      caught = e.Message == L"boom";
    }
    TThread::Synchronize(TThread::CurrentThread(), [] { Application->Terminate(); });
  });
  Application->Run();
  EXPECT_TRUE(caught.load());
}

TEST_F(Synchronize, OnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(TThread::CurrentThread(), [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(Synchronize, AfterTheLoopHasEndedReturnsWithoutRunning) {
  Application->Terminate();
  Application->Run();  // takes the quit request at once
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  StartWorker([&] {
    TThread::Synchronize(TThread::CurrentThread(), [&] { ran = true; });
    returned = true;
  });
  const ULONGLONG end = GetTickCount64() + 2000;
  while (!returned && GetTickCount64() < end) Sleep(5);  // no loop runs: nothing may be waited for
  EXPECT_TRUE(returned.load());
  TestSupport::PumpMessages(50);
  EXPECT_FALSE(ran.load());
}

// How a hand-over can fail before it reaches the main thread.
struct HandOverFaults {
  bool noEvent = false, noWakeUp = false;
};
HandOverFaults handOverFaults;

HANDLE WINAPI MaybeNoEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name) {
  if (handOverFaults.noEvent) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return RealSystemCalls().CreateEventW(security, manual, initial, name);
}

BOOL WINAPI MaybeNoPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (handOverFaults.noWakeUp) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);  // the queue is full
    return FALSE;
  }
  return RealSystemCalls().PostMessageW(window, message, wParam, lParam);
}

// A hand-over that cannot be made raises on the worker and never runs, also not later: the
// worker knows, and can end things another way, instead of waiting for ever.
TEST_F(Synchronize, AHandOverThatCannotBeMadeRaisesOnTheWorkerAndNeverRuns) {
  struct Case {
    const char* what;
    HandOverFaults faults;
  };
  const Case cases[] = {
      {"no event to wait on", {true, false}},
      {"the main thread cannot be woken", {false, true}},
  };
  ScopedSystemCalls calls;
  calls->CreateEventW = MaybeNoEvent;
  calls->PostMessageW = MaybeNoPost;
  OpenSynchronize();  // as while the loop runs
  for (const Case& c : cases) {
    handOverFaults = c.faults;
    std::atomic<bool> ran{false}, raised{false};
    DestroyedFlag finished;
    StartWorker([&, token = finished.Token()] {
      try {
        TThread::Synchronize(TThread::CurrentThread(), [&] { ran = true; });
      } catch (const EOutOfResources&) {
        raised = true;
      }
    });
    EXPECT_TRUE(finished.WaitMs(2000)) << c.what << ": the worker waits for ever";
    handOverFaults = {};
    TestSupport::PumpMessages(50);
    EXPECT_TRUE(raised.load()) << c.what;
    EXPECT_FALSE(ran.load()) << c.what;
  }
  CloseSynchronize();
}

// Queued methods run on the main thread from its loop, never inside the call that queues them
// (a message the system waits on, say), oldest first; an error goes to the standard box and the
// rest still run. Once the loop has ended for good, or when the loop cannot be woken, nothing
// queued runs, and the latter is raised to the caller.
TEST_F(Synchronize, ForceQueueRunsLaterFromTheLoopInOrderAndReportsErrors) {
  ScopedSystemCalls calls;
  calls->MessageBoxW = TestSupport::ErrorBoxes::Record;
  calls->PostMessageW = MaybeNoPost;
  TestSupport::ErrorBoxes::Texts().clear();
  std::vector<std::string> order;
  OpenSynchronize();  // as while the loop runs
  TThread::ForceQueue(nullptr, [&] { order.push_back("first"); });
  TThread::ForceQueue(nullptr, [] { throw EThread(L"boom"); });
  TThread::ForceQueue(nullptr, [&] {
    order.push_back("third");
    Application->Terminate();
  });
  order.push_back("queued");
  Application->Run();  // ends only through the third
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "first", "third"}));
  EXPECT_EQ(TestSupport::ErrorBoxes::Texts(), std::vector<std::wstring>{L"boom."});

  // The loop has ended: nothing is queued any more.
  bool ran = false;
  TThread::ForceQueue(nullptr, [&] { ran = true; });
  TestSupport::PumpMessages(50);
  EXPECT_FALSE(ran) << "ran after the loop had ended";

  // The loop cannot be woken: raised, and never run, also not later.
  OpenSynchronize();
  handOverFaults.noWakeUp = true;
  EXPECT_THROW(TThread::ForceQueue(nullptr, [&] { ran = true; }), EOutOfResources);
  handOverFaults = {};
  TThread::ForceQueue(nullptr, [] { Application->Terminate(); });
  Application->Run();
  EXPECT_FALSE(ran) << "a method whose queuing failed ran all the same";
}

TEST(Thread, AnErrorEndingTheBodyIsDiscardedAndTheThreadFreesItself) {
  DestroyedFlag destroyed;
  StartWorker([token = destroyed.Token()] { throw EThread(L"ends the body"); });
  EXPECT_TRUE(destroyed.WaitMs(2000));
}

// --- How a thread object begins and ends --------------------------------------------------

struct SeamFaults {
  bool failCreate = false, failResume = false;
};
SeamFaults seamFaults;

HANDLE WINAPI MaybeFailingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                       LPVOID parameter, DWORD flags, LPDWORD id) {
  if (seamFaults.failCreate) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return RealSystemCalls().CreateThread(security, stack, start, parameter, flags, id);
}

DWORD WINAPI MaybeFailingResumeThread(HANDLE thread) {
  if (seamFaults.failResume) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  return RealSystemCalls().ResumeThread(thread);
}

struct Ordering {
  const char* what;
  int repeat;
  bool freeOnTerminate;
  bool start;
  bool slowBody;  // the body takes 100 ms
  bool waitFor;   // the owner joins it before deleting it
  SeamFaults faults;
  bool startRaises;
  int bodyRuns;  // per repetition
};

// Whatever the order in which the body ends and the owner lets go, no thread object
// waits on itself, the main thread never waits without end, the body runs at most once,
// and every object is freed.
TEST(Thread, BeginsAndEndsSafelyInEveryOrder) {
  const Ordering orderings[] = {
      {"frees itself: the body returns at once, maybe before Start has returned", 200, true, true, false, false, {},
       false, 1},
      {"joined with WaitFor, then deleted", 20, false, true, true, true, {}, false, 1},
      {"deleted while its body runs: the delete waits for the body", 5, false, true, true, false, {}, false, 1},
      {"deleted without being started", 20, false, false, false, false, {}, false, 0},
      {"no system thread to be had", 5, true, true, false, false, {true, false}, true, 0},
      {"its system thread cannot be resumed", 5, true, true, false, false, {false, true}, true, 0},
  };
  ScopedSystemCalls calls;
  calls->CreateThread = MaybeFailingCreateThread;
  calls->ResumeThread = MaybeFailingResumeThread;
  for (const Ordering& o : orderings) {
    seamFaults = o.faults;
    std::atomic<int> runs{0};
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < o.repeat; ++i) {
      DestroyedFlag destroyed;
      TThread* thread = TThread::CreateAnonymousThread([&runs, slow = o.slowBody, token = destroyed.Token()] {
        if (slow) Sleep(100);
        ++runs;
      });
      thread->FreeOnTerminate = o.freeOnTerminate;
      bool raised = false;
      if (o.start) {
        try {
          thread->Start();
        } catch (const EThread&) {
          raised = true;
        }
      }
      ASSERT_EQ(raised, o.startRaises) << o.what;
      if (!o.freeOnTerminate || raised) {
        if (o.waitFor) thread->WaitFor();
        delete thread;
      }
      ASSERT_TRUE(destroyed.WaitMs(2000)) << o.what << ": the thread object was not freed (run " << i << ")";
    }
    EXPECT_EQ(runs.load(), o.repeat * o.bodyRuns) << o.what;
    EXPECT_LT(GetTickCount64() - start, 1000u + 150u * static_cast<ULONGLONG>(o.repeat)) << o.what;
  }
  seamFaults = {};
}

}  // namespace
