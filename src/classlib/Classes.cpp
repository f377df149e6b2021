#include "Classes.h"

#include <vector>

#include "MessageWindow.h"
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
  explicit TAnonymousThread(TProc proc) : proc_(std::move(proc)) {}
  ~TAnonymousThread() override { JoinUnlessSelf(); }

 protected:
  void Execute() override { proc_(); }

 private:
  TProc proc_;
};

class TExternalThread final : public TThread {  // the main thread and threads made elsewhere
 protected:
  void Execute() override {}
};

// Threads made elsewhere share one stand-in object: it has no state of its own. Made during
// static start-up, before any of them can ask for it.
TExternalThread externalThread;

struct TSyncRequest {
  TProc Method;
  ScopedHandle Done;  // set when the method has run; none: queued (ForceQueue), nobody waits
  std::exception_ptr Error;
};

// Shared by every thread and never destroyed: a worker may still reach it while
// the process is ending.
struct TSyncQueue {
  SRWLOCK Lock = SRWLOCK_INIT;
  std::vector<TSyncRequest*> Pending;  // oldest first; a few at most; the queued ones owned here
  bool Closed = false;
  bool (*Wake)() = nullptr;
};
TSyncQueue& SyncQueue() {
  static TSyncQueue* queue = new TSyncQueue;
  return *queue;
}

// Hands request to the main thread and wakes its loop; false, with nothing handed over, once the
// loop has ended for good. When the loop cannot be woken the request is taken back and
// EOutOfResources raised, unless the main thread has taken it already (then it runs).
bool Enqueue(TSyncRequest* request) {
  TSyncQueue& queue = SyncQueue();
  bool (*wake)() = nullptr;
  {
    ScopedExclusiveLock lock(queue.Lock);
    if (queue.Closed) return false;
    queue.Pending.push_back(request);
    wake = queue.Wake;
  }
  if (wake && !wake()) {
    const DWORD error = GetLastError();
    bool withdrawn = false;
    {
      ScopedExclusiveLock lock(queue.Lock);
      withdrawn = std::erase(queue.Pending, request) > 0;
    }
    if (withdrawn) throw EOutOfResources(L"Cannot synchronize with the main thread: " + SysErrorMessage(error));
  }
  return true;
}

}  // namespace

DWORD MainThreadID() { return mainThreadId; }

TThread::~TThread() { JoinUnlessSelf(); }

void TThread::JoinUnlessSelf() noexcept {
  if (handle_ && threadId_ != GetCurrentThreadId()) WaitForSingleObject(handle_.get(), INFINITE);
}

// noexcept, every error caught: the system's frames below cannot be unwound (see
// MessageWindow.cpp).
DWORD WINAPI TThread::ThreadProc(LPVOID parameter) noexcept {
  auto* self = static_cast<TThread*>(parameter);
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
  return &externalThread;
}

void TThread::Start() {
  if (handle_) return;
  // Made suspended, so that everything this object needs is in place before the body
  // runs: once it runs, a thread that frees itself may be gone at any moment, and Start
  // touches nothing of it after the resume.
  DWORD id = 0;
  ScopedHandle thread(SystemCalls().CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!thread) throw EThread(L"Thread creation error: " + SysErrorMessage(GetLastError()));
  const HANDLE handle = thread.get();
  handle_ = std::move(thread);
  threadId_ = id;
  if (SystemCalls().ResumeThread(handle) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    // It never ran: end it where it stands. Nothing waits for that; should it fail, the
    // thread stays suspended for good, and with its handle closed nobody can resume it.
    TerminateThread(handle, 0);
    handle_.reset();
    threadId_ = 0;
    throw EThread(L"Cannot start thread: " + SysErrorMessage(error));
  }
}

void TThread::WaitFor() {
  if (handle_ && !FreeOnTerminate) WaitForSingleObject(handle_.get(), INFINITE);
}

void TThread::Synchronize(TThread* /*Thread*/, TProc Method) {
  if (GetCurrentThreadId() == mainThreadId) {
    Method();
    return;
  }
  TSyncRequest request;
  // Without its event the request could not be waited for, and the main thread would
  // later run it on this thread's stack, long gone.
  request.Done.reset(SystemCalls().CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!request.Done) throw EOutOfResources(L"Cannot synchronize with the main thread: " + SysErrorMessage(GetLastError()));
  request.Method = std::move(Method);
  if (!Enqueue(&request)) return;
  WaitForSingleObject(request.Done.get(), INFINITE);
  if (request.Error) std::rethrow_exception(request.Error);
}

void TThread::ForceQueue(TThread* /*Thread*/, TProc Method) {
  auto request = std::make_unique<TSyncRequest>();
  request->Method = std::move(Method);
  if (Enqueue(request.get())) request.release();  // the queue owns it now
}

void CheckSynchronize() {
  TSyncQueue& queue = SyncQueue();
  for (;;) {
    TSyncRequest* request = nullptr;
    {
      ScopedExclusiveLock lock(queue.Lock);
      if (queue.Pending.empty()) return;
      request = queue.Pending.front();
      queue.Pending.erase(queue.Pending.begin());
    }
    if (!request->Done) {
      const std::unique_ptr<TSyncRequest> queued(request);
      try {
        queued->Method();
      } catch (...) {
        ReportHandlerError(std::current_exception());  // nobody waits for it: the standard box
      }
      continue;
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
  for (TSyncRequest* request : queue.Pending) {
    if (request->Done)
      SetEvent(request->Done.get());
    else
      delete request;  // queued: never run
  }
  queue.Pending.clear();
}

void SetWakeMainThread(bool (*wake)()) {
  TSyncQueue& queue = SyncQueue();
  ScopedExclusiveLock lock(queue.Lock);
  queue.Wake = wake;
}

}  // namespace ClassLib
