// Shared by the unit tests: replacing system calls, pumping messages, temp folders.
#pragma once
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SystemCalls.h"


namespace TestSupport {

// Puts the system-call table back as it was when the scope ends.
class ScopedSystemCalls {
 public:
  ScopedSystemCalls() : saved_(ClassLib::SystemCalls()) {}
  ~ScopedSystemCalls() { ClassLib::SystemCalls() = saved_; }
  ClassLib::TSystemCalls& operator*() { return ClassLib::SystemCalls(); }
  ClassLib::TSystemCalls* operator->() { return &ClassLib::SystemCalls(); }

 private:
  ClassLib::TSystemCalls saved_;
};

// Error boxes are recorded instead of shown, so no test can hang on one.
struct ErrorBoxes {
  static std::vector<std::wstring>& Texts();
  static int WINAPI Record(HWND, LPCWSTR text, LPCWSTR, UINT);
};

// While on, every allocation through operator new on any thread fails with
// std::bad_alloc, as when memory runs out.
void FailAllocations(bool fail);
// While set, every allocation through operator new on any thread first asks the hook,
// with its size and the address it was called from; true makes it fail with
// std::bad_alloc. The hook must not allocate itself.
using AllocationHook = bool (*)(std::size_t size, void* calledFrom);
void SetAllocationHook(AllocationHook hook);

// Posts message to the splash form after delayMs, from a timer of this thread's
// message loop (no thread of its own: a 32-bit process under the emulated test rig
// cannot have two extra threads at once). Not posted when the scope ends first.
class DelayedMessage {
 public:
  DelayedMessage(UINT message, UINT delayMs);
  ~DelayedMessage();
  DelayedMessage(const DelayedMessage&) = delete;
  DelayedMessage& operator=(const DelayedMessage&) = delete;

 private:
  UINT_PTR timer_;
};

// Dispatches this thread's messages for about ms milliseconds.
void PumpMessages(DWORD ms);
// Dispatches messages until done() or the time-out; true when done() came true.
template <class Done>
bool PumpUntil(Done done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    PumpMessages(5);
  }
  return true;
}

// A fresh folder under %TEMP%, made the current directory for the scope.
class ScopedWorkingFolder {
 public:
  ScopedWorkingFolder();
  ~ScopedWorkingFolder();
  const std::filesystem::path& Path() const { return path_; }
  void CreateFile(const std::wstring& name, const std::string& content = "x") const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace TestSupport
