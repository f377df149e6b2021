// The application object: creates the forms, runs the message loop, shows errors.
#pragma once
#include <windows.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "Classes.h"
#include "Forms.h"

namespace ClassLib {

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Sets the main thread up for OLE and makes the main thread's hidden window, through which
  // other threads' hand-overs wake the loop; raises EOutOfResources when it cannot be made.
  void Initialize();
  bool MainFormOnTaskBar = false;

  // Creates a form of class F owned by the application. Reference is set before
  // the form's constructor runs and reset to null if construction fails. The
  // first form created becomes the main form, after it has been shown.
  template <class F>
  void CreateForm(F*& Reference);

  // Shows the main form unless it is showing already, then takes and dispatches
  // messages until a quit request arrives.
  void Run();
  // Ends the message loop: posts a quit request to the calling thread.
  void Terminate();
  // Set by Terminate until the loop has ended: what is already posted still comes before the
  // quit request, and a handler it runs can tell that the application is ending.
  bool Terminated = false;

  // The standard error box, for an error raised in an event or tick handler. It
  // never raises an error itself (see Application.cpp).
  void HandleException(const std::exception_ptr& error) noexcept;
  void ShowException(const std::wstring& message);

  // Destroys the forms; the application's orderly shutdown, also used by tests.
  void DestroyForms();

  TForm* MainForm() const { return mainForm_; }
  HICON Icon() const { return icon_; }

 private:
  TForm* mainForm_ = nullptr;
  HICON icon_ = nullptr;  // shared resource icon: the system owns it
  std::wstring title_;
};

// The one application object of the process.
extern TApplication* const Application;

template <class F>
void TApplication::CreateForm(F*& Reference) {
  void* memory = ::operator new(sizeof(F));
  Reference = static_cast<F*>(memory);
  F* form;
  try {
    form = new (memory) F(this);
  } catch (...) {
    Reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  InsertComponent(std::unique_ptr<F>(form));
  form->AfterConstruction();
  if (!mainForm_) mainForm_ = form;
}

}  // namespace ClassLib
