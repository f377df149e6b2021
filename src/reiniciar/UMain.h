// The splash form: shows itself for five seconds, then relaunches the main
// application from the current working directory and ends.
#pragma once
#include "Application.h"

class TFrmPrincipal : public ClassLib::TForm {
 public:
  explicit TFrmPrincipal(ClassLib::TComponent* AOwner);

  ClassLib::TTimer* TimerPisca = nullptr;  // blinks the background
  ClassLib::TPanel* Panel2 = nullptr;
  ClassLib::TTimer* FadeinTime = nullptr;  // fades the window in
  ClassLib::TActivityIndicator* AI = nullptr;
  ClassLib::TLabel* Label1 = nullptr;
  ClassLib::TTimer* Timer1 = nullptr;  // five seconds after the first show: relaunch
  ClassLib::TPanel* Panel1 = nullptr;

  void FormCreate(ClassLib::TObject* Sender);
  void TimerPiscaTimer(ClassLib::TObject* Sender);
  void FadeinTimeTimer(ClassLib::TObject* Sender);
  void FormDblClick(ClassLib::TObject* Sender);
  void Timer1Timer(ClassLib::TObject* Sender);
  void FormShow(ClassLib::TObject* Sender);
  void FormAfterMonitorDpiChanged(ClassLib::TObject* Sender, int OldDPI, int NewDPI);
  void FormQueryEndSession(ClassLib::TObject* Sender, bool& CanEndSession);
  void FormEndSession(ClassLib::TObject* Sender, bool Ending);

  void Chamar_Aplicacao();

  static const ClassLib::TStoredForm<TFrmPrincipal> Stored;

 private:
  void Relancar();

  // Nothing is started into a session that is ending: from the helper's agreement that the
  // session may end until Windows tells the outcome, the relaunch waits.
  bool Sessao_Terminando = false;
  bool Relancamento_Adiado = false;  // Timer1 fired meanwhile
};

extern TFrmPrincipal* FrmPrincipal;

// Waits, at most Limite_ms, until no shell call of Chamar_Aplicacao is in flight;
// false when one still is.
bool Aguardar_Lancamento(DWORD Limite_ms);
