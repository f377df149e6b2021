#include <gtest/gtest.h>

#include <atomic>

#include "Application.h"
#include "TestSupport.h"

using namespace ClassLib;

namespace {

// Runs body on a worker thread made by TThread; the worker frees itself.
void StartWorker(TProc body) {
  TThread* worker = TThread::CreateAnonymousThread(std::move(body));
  worker->FreeOnTerminate = true;
  worker->Start();
}

TEST(Synchronize, RunsOnTheMainThreadFromAnIdleLoopAndWaitsForIt) {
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

TEST(Synchronize, AnErrorInTheMethodIsRaisedAgainOnTheWorker) {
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

TEST(Synchronize, OnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(TThread::CurrentThread(), [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Synchronize, AfterTheLoopHasEndedReturnsWithoutRunning) {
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

TEST(Thread, AnErrorEndingTheBodyIsDiscardedAndTheThreadFreesItself) {
  std::atomic<bool> destroyed{false};
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { *destroyed = true; }
  };
  std::shared_ptr<Flag> flag(new Flag{&destroyed});
  StartWorker([flag] { throw EThread(L"ends the body"); });
  flag.reset();  // the worker now holds the last reference, through its body
  const ULONGLONG end = GetTickCount64() + 2000;
  while (!destroyed && GetTickCount64() < end) Sleep(5);
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
