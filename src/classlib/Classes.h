// Components, events and threads.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Handles.h"

namespace ClassLib {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProc = std::function<void()>;

// A component owns the components inserted into it and destroys them, newest
// first, when it is destroyed itself.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner) : Owner(AOwner) {}
  ~TComponent() override { DestroyComponents(); }

  template <class T>
  T* InsertComponent(std::unique_ptr<T> component) {
    components_.push_back(std::move(component));
    return static_cast<T*>(components_.back().get());
  }
  void DestroyComponents() {
    while (!components_.empty()) components_.pop_back();
  }

  TComponent* const Owner;
  std::wstring Name;

 private:
  std::vector<std::unique_ptr<TComponent>> components_;
};

// The thread that runs the message loop: the one that started the process.
DWORD MainThreadID();

// A thread object. Its system thread is made when it is started, so one that is
// never started has none. With FreeOnTerminate it destroys itself when its body
// returns, and nobody else may touch it once Start has returned; without, the
// owner joins it (WaitFor) and then deletes it.
class TThread : public TObject {
 public:
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // A thread whose body is Proc; it holds Proc (and what Proc holds) until it is destroyed.
  static TThread* CreateAnonymousThread(TProc Proc);
  // The thread object of the calling thread (a stand-in object for threads not made here).
  static TThread* CurrentThread();
  // Runs Method on the main thread from its message loop and returns when it has
  // run; an error that Method raises is raised again here. Called on the main
  // thread, runs Method directly. Once the message loop has ended for good there
  // is nobody to run it: the call then returns without running it. Raises
  // EOutOfResources, without running it, when the hand-over cannot be made (no event
  // to wait on, or the main thread cannot be woken).
  static void Synchronize(TThread* Thread, TProc Method);
  // Queues Method to run on the main thread from its message loop, later, and returns at once,
  // on the main thread too: what a message handler queues runs once that message has been
  // answered. An error that Method raises goes to the standard error box. Queued methods that
  // have not run when the loop ends for good never run. Raises EOutOfResources, without
  // queuing it, when the main thread cannot be woken.
  static void ForceQueue(TThread* Thread, TProc Method);

  // Lets the body run; raises EThread when the system thread cannot be made or
  // started (nothing of it is left running then). Starting twice does nothing.
  void Start();
  // Waits until the body has returned. Only for a thread that does not free itself.
  void WaitFor();
  bool FreeOnTerminate = false;

 protected:
  TThread() = default;
  virtual void Execute() = 0;
  // Deleting a running thread that does not free itself would leave its body on a
  // freed object, so the delete waits for the body. Each thread class calls this first
  // thing in its own destructor, before its members (which the body uses) go; a thread
  // that frees itself is deleted by its own body, which must not wait for itself.
  void JoinUnlessSelf() noexcept;

 private:
  static DWORD WINAPI ThreadProc(LPVOID parameter) noexcept;
  ScopedHandle handle_;
  DWORD threadId_ = 0;
};

// Main thread: runs every hand-over that workers have queued. Called by the loop.
void CheckSynchronize();
// Hand-overs are taken (OpenSynchronize) until the loop ends for good (CloseSynchronize,
// which also releases workers still waiting, without running their methods).
void OpenSynchronize();
void CloseSynchronize();
// How a waiting hand-over wakes the main thread's loop (false when it could not); the
// application sets it.
void SetWakeMainThread(bool (*wake)());

}  // namespace ClassLib
