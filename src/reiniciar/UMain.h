// The splash form: shows itself for five seconds, then relaunches the main
// application from the current working directory and ends.
#pragma once
#include "Application.h"

using namespace ClassLib;

class TFrmPrincipal : public TForm {
 public:
  explicit TFrmPrincipal(TComponent* Owner);

  TTimer* TimerPisca = nullptr;  // blinks the background
  TPanel* Panel2 = nullptr;
  TTimer* FadeinTime = nullptr;  // fades the window in
  TActivityIndicator* AI = nullptr;
  TLabel* Label1 = nullptr;
  TTimer* Timer1 = nullptr;  // five seconds after the first show: relaunch
  TPanel* Panel1 = nullptr;

  void FormCreate(TObject* Sender);
  void TimerPiscaTimer(TObject* Sender);
  void FadeinTimeTimer(TObject* Sender);
  void FormDblClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void FormShow(TObject* Sender);

  void Chamar_Aplicacao();

  static const TStoredForm<TFrmPrincipal> Stored;
};

extern TFrmPrincipal* FrmPrincipal;

// Waits, at most Limite_ms, until no shell call of Chamar_Aplicacao is in flight;
// false when one still is.
bool Aguardar_Lancamento(DWORD Limite_ms);
