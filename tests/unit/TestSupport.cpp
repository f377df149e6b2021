/*
 * Test helpers: posting a message to FrmPrincipal's window after a delay, recording error boxes,
 * pumping messages with a deadline, and a temporary working folder. DelayedMessage keys each
 * thread timer's id to its message; the callback kills the timer, so it posts at most once, and
 * the destructor drops the entry, so nothing posts once the scope ends.
 */
#include "TestSupport.h"

#include <fstream>
#include <map>

#include "UMain.h"

namespace TestSupport {

namespace {
std::map<UINT_PTR, UINT>& PendingMessages() {
  static std::map<UINT_PTR, UINT> pending;
  return pending;
}
// The timer is killed first, making it one-shot; a missing entry or null FrmPrincipal posts
// nothing.
void CALLBACK PostPendingMessage(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  KillTimer(nullptr, timer);
  const auto pending = PendingMessages().find(timer);
  if (pending != PendingMessages().end() && FrmPrincipal) PostMessageW(FrmPrincipal->Handle(), pending->second, 0, 0);
}
}  // namespace

DelayedMessage::DelayedMessage(UINT message, UINT delayMs) : timer_(::SetTimer(nullptr, 0, delayMs, PostPendingMessage)) {
  PendingMessages()[timer_] = message;
}

DelayedMessage::~DelayedMessage() {
  KillTimer(nullptr, timer_);
  PendingMessages().erase(timer_);
}

std::vector<std::wstring>& ErrorBoxes::Texts() {
  static std::vector<std::wstring> texts;
  return texts;
}

int WINAPI ErrorBoxes::Record(HWND, LPCWSTR text, LPCWSTR, UINT) {
  Texts().push_back(text);
  return IDOK;
}

// Drains the queue, then sleeps until input arrives or the deadline; with ms 0 it drains once and
// returns.
void PumpMessages(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

ScopedWorkingFolder::ScopedWorkingFolder() : previous_(std::filesystem::current_path()) {
  static int counter = 0;
  // Process id plus counter keeps folders distinct across processes and instances.
  path_ = std::filesystem::temp_directory_path() /
          (L"reiniciar-unit-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  // The old folder is restored before removal, since the current directory may not be removable;
  // error_code overloads keep the destructor from throwing.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScopedWorkingFolder::CreateFile(const std::wstring& name, const std::string& content) const {
  std::ofstream(path_ / name, std::ios::binary) << content;
}

}  // namespace TestSupport
