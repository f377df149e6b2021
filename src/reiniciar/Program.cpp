#include "Program.h"

#include "UMain.h"

using ClassLib::Application;

int RunReiniciar() {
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
  return 0;
}
