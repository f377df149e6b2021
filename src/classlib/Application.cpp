#include "Application.h"

#include <ole2.h>

#include "MessageWindow.h"
#include "SysUtils.h"
#include "SystemCalls.h"
#include "Timer.h"

namespace ClassLib {

namespace {

std::wstring ModuleBaseName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name.erase(0, name.find_last_of(L"\\/") + 1);
  if (const size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos) name.erase(dot);
  return name;
}

// Never destroyed: a worker may still hand something over while the process ends.
TApplication* CreateApplication() { return new TApplication; }

}  // namespace

TApplication* const Application = CreateApplication();

namespace {
// The orderly shutdown when the program's entry returns: the forms go, with their
// windows and timers, while the application object itself stays.
struct TFinalization {
  ~TFinalization() { Application->DestroyForms(); }
} finalization;
}  // namespace

// The layer below calls up to the application only through these hooks.
TApplication::TApplication()
    : TComponent(nullptr),
      icon_(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 0, 0, LR_SHARED))),
      title_(ModuleBaseName()) {
  SetWakeMainThread(&WakeMainThreadLoop);
  SetErrorReporter([](const std::exception_ptr& error) noexcept { Application->HandleException(error); });
  TFormHooks hooks;
  hooks.MainFormOnTaskBar = [] { return Application->MainFormOnTaskBar; };
  hooks.MainForm = [] { return Application->MainForm(); };
  hooks.Icon = [] { return Application->Icon(); };
  hooks.Terminate = [] { Application->Terminate(); };
  SetFormHooks(hooks);
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  // The main thread is set up for OLE, as shell calls made from it expect.
  SystemCalls().OleInitialize(nullptr);
  // A worker's hand-over wakes the loop through the main thread's hidden window. Without it the
  // hand-over would wait for ever, so the program does not start without it.
  CreateMainThreadWindow();
}

void TApplication::Run() {
  OpenSynchronize();
  if (mainForm_ && !mainForm_->Showing()) mainForm_->Show();
  MSG message;
  while (SystemCalls().GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // No handler runs from here on; a hand-over that arrives now finds nobody to run it.
  CloseSynchronize();
  Terminated = false;
}

void TApplication::Terminate() {
  Terminated = true;
  PostQuitMessage(0);
}

// Called where an error must go no further: window procedures and the program's entry.
// Reporting needs memory (the message, the box); should that fail, a fixed text that
// needs none is shown instead, and nothing escapes: on i686 an error leaving a window
// procedure cannot unwind through the system's frames and would end the program with
// no message at all.
void TApplication::HandleException(const std::exception_ptr& error) noexcept {
  try {
    ShowException(ExceptionMessage(error));
  } catch (...) {
    try {
      SystemCalls().MessageBoxW(mainForm_ ? mainForm_->Handle() : nullptr, L"Out of memory.", nullptr,
                                MB_OK | MB_ICONSTOP);
    } catch (...) {
      // Nothing is left to report with.
    }
  }
}

void TApplication::ShowException(const std::wstring& message) {
  std::wstring text = message;
  if (!text.empty() && text.back() != L'.') text += L'.';
  const HWND owner = mainForm_ ? mainForm_->Handle() : nullptr;
  SystemCalls().MessageBoxW(owner, text.c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
}

void TApplication::DestroyForms() {
  mainForm_ = nullptr;
  DestroyComponents();
}

}  // namespace ClassLib
