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
    T* raw = component.get();
    components_.push_back(std::move(component));
    return raw;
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

// A thread object. Created suspended; Start lets it run. With FreeOnTerminate it
// destroys itself when its body returns, and nobody else may destroy it.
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
  // is nobody to run it: the call then returns without running it.
  static void Synchronize(TThread* Thread, TProc Method);

  void Start();
  bool FreeOnTerminate = false;

 protected:
  // With a system thread, it is created suspended; stand-ins for threads made
  // elsewhere have none.
  explicit TThread(bool WithSystemThread);
  virtual void Execute() = 0;

 private:
  static DWORD WINAPI ThreadProc(LPVOID parameter);
  ScopedHandle handle_;
  bool started_ = false;
  bool abandoned_ = false;  // destroyed before Start: the system thread returns at once
};

// Main thread: runs every hand-over that workers have queued. Called by the loop.
void CheckSynchronize();
// Hand-overs are taken (OpenSynchronize) until the loop ends for good (CloseSynchronize,
// which also releases workers still waiting, without running their methods).
void OpenSynchronize();
void CloseSynchronize();
// How a waiting hand-over wakes the main thread's loop; the application sets it.
void SetWakeMainThread(void(*wake)());

}  // namespace ClassLib
