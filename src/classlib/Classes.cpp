#include "Classes.h"

#include <deque>

#include "SysUtils.h"
#include "SystemCalls.h"

namespace ClassLib {

namespace {

const DWORD mainThreadId = GetCurrentThreadId();  // static start-up runs on the main thread

// Each thread's own TThread object (a thread-local slot of the system's: no runtime support needed).
const DWORD currentThreadSlot = TlsAlloc();
TThread* CurrentThreadObject() { return static_cast<TThread*>(TlsGetValue(currentThreadSlot)); }
void SetCurrentThreadObject(TThread* thread) { TlsSetValue(currentThreadSlot, thread); }

class TAnonymousThread final : public TThread {
 public:
  explicit TAnonymousThread(TProc proc) : TThread(true), proc_(std::move(proc)) {}

 protected:
  void Execute() override { proc_(); }

 private:
  TProc proc_;
};

class TExternalThread final : public TThread {  // the main thread and threads made elsewhere
 public:
  TExternalThread() : TThread(false) {}

 protected:
  void Execute() override {}
};

struct TSyncRequest {
  TProc Method;
  ScopedHandle Done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::exception_ptr Error;
};

// Shared by every thread and never destroyed: a worker may still reach it while
// the process is ending.
struct TSyncQueue {
  SRWLOCK Lock = SRWLOCK_INIT;
  std::deque<TSyncRequest*> Pending;
  bool Closed = false;
  void (*Wake)() = nullptr;
};
TSyncQueue& SyncQueue() {
  static TSyncQueue* queue = new TSyncQueue;
  return *queue;
}

}  // namespace

DWORD MainThreadID() { return mainThreadId; }

TThread::TThread(bool WithSystemThread) {
  if (!WithSystemThread) return;
  DWORD id = 0;
  handle_.reset(SystemCalls().CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!handle_) throw EThread(L"Thread creation error: " + SysErrorMessage(GetLastError()));
}

TThread::~TThread() {
  if (handle_ && !started_) {
    abandoned_ = true;
    ResumeThread(handle_.get());
    WaitForSingleObject(handle_.get(), INFINITE);
  }
}

DWORD WINAPI TThread::ThreadProc(LPVOID parameter) {
  auto* self = static_cast<TThread*>(parameter);
  if (self->abandoned_) return 0;
  SetCurrentThreadObject(self);
  try {
    self->Execute();
  } catch (...) {
    // An error that ends a thread's body goes with the thread; nothing shows it.
  }
  if (self->FreeOnTerminate) delete self;
  return 0;
}

TThread* TThread::CreateAnonymousThread(TProc Proc) { return new TAnonymousThread(std::move(Proc)); }

TThread* TThread::CurrentThread() {
  if (TThread* current = CurrentThreadObject()) return current;
  // Threads made elsewhere share one stand-in object: it has no state of its own.
  static TExternalThread external;
  return &external;
}

void TThread::Start() {
  if (started_) return;
  if (ResumeThread(handle_.get()) == static_cast<DWORD>(-1))
    throw EThread(L"Cannot start thread: " + SysErrorMessage(GetLastError()));
  started_ = true;
}

void TThread::Synchronize(TThread* /*Thread*/, TProc Method) {
  if (GetCurrentThreadId() == mainThreadId) {
    Method();
    return;
  }
  TSyncRequest request;
  request.Method = std::move(Method);
  TSyncQueue& queue = SyncQueue();
  void (*wake)() = nullptr;
  {
    ScopedExclusiveLock lock(queue.Lock);
    if (queue.Closed) return;
    queue.Pending.push_back(&request);
    wake = queue.Wake;
  }
  if (wake) wake();
  WaitForSingleObject(request.Done.get(), INFINITE);
  if (request.Error) std::rethrow_exception(request.Error);
}

void CheckSynchronize() {
  TSyncQueue& queue = SyncQueue();
  for (;;) {
    TSyncRequest* request = nullptr;
    {
      ScopedExclusiveLock lock(queue.Lock);
      if (queue.Pending.empty()) return;
      request = queue.Pending.front();
      queue.Pending.pop_front();
    }
    try {
      request->Method();
    } catch (...) {
      request->Error = std::current_exception();
    }
    SetEvent(request->Done.get());  // the worker owns the request: do not touch it after this
  }
}

void OpenSynchronize() {
  TSyncQueue& queue = SyncQueue();
  ScopedExclusiveLock lock(queue.Lock);
  queue.Closed = false;
}

void CloseSynchronize() {
  TSyncQueue& queue = SyncQueue();
  ScopedExclusiveLock lock(queue.Lock);
  queue.Closed = true;
  for (TSyncRequest* request : queue.Pending) SetEvent(request->Done.get());
  queue.Pending.clear();
}

void SetWakeMainThread(void (*wake)()) {
  TSyncQueue& queue = SyncQueue();
  ScopedExclusiveLock lock(queue.Lock);
  queue.Wake = wake;
}

}  // namespace ClassLib
