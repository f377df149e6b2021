#include "Program.h"

#include "UMain.h"

using ClassLib::Application;

// noexcept: nothing may leave the program's entry (the system called it); every error
// is caught here or below.
int RunReiniciar(DWORD shellCallWaitMs) noexcept {
  try {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(FrmPrincipal);
    Application->Run();
  } catch (...) {
    // An error that escapes start-up ends the program before the loop.
    Application->HandleException(std::current_exception());
    return 1;
  }
  // The orderly shutdown: the form and its window go at once. The process itself
  // ends only once a shell call still in flight has returned (a double-click during
  // the relaunch), so that the main application is either started or not at all.
  Application->DestroyForms();
  FrmPrincipal = nullptr;
  Aguardar_Lancamento(shellCallWaitMs);
  return 0;
}
