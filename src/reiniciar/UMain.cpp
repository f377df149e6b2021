#include "UMain.h"

#include <memory>
#include <string>

#include "SystemCalls.h"

using namespace ClassLib;

TFrmPrincipal* FrmPrincipal = nullptr;

namespace {

// The form as it is stored: every setting it and its components start with.
const TStoredControl<TFrmPrincipal> kControls[] = {
    TStoredLabel<TFrmPrincipal>{
        .Field = &TFrmPrincipal::Label1,
        .Control = {.Name = L"Label1", .Left = 8, .Top = 8, .Width = 70, .Height = 16, .Visible = false},
        .Caption = L"Versão 1.0",
        .Font = {L"Tahoma", -13, clWindowText, true},
    },
    TStoredPanel<TFrmPrincipal>{
        .Field = &TFrmPrincipal::Panel2,
        .Control = {.Name = L"Panel2", .Left = 49, .Top = 176, .Width = 201, .Height = 64, .Anchors = 0,
                    .TabOrder = 0},
        .Panel = {.Caption = L"REINICIANDO", .Font = {L"Times New Roman", -27, clBlue, true},
                  .BevelOuter = TBevelCut::bvNone},
    },
    TStoredActivityIndicator<TFrmPrincipal>{
        .Field = &TFrmPrincipal::AI,
        .Control = {.Name = L"AI", .Left = 118, .Top = 80,
                    .Width = TActivityIndicator::FrameSize, .Height = TActivityIndicator::FrameSize,
                    .Anchors = akLeft, .TabOrder = 1, .AlignWithMargins = true,
                    .Margins = {20, 20, 20, 20}},
        .Indicator = {.IndicatorType = TActivityIndicatorType::aitRotatingSector,
                      .IndicatorSize = TActivityIndicatorSize::aisXLarge,
                      .IndicatorColor = TActivityIndicatorColor::aicBlack,
                      .FrameDelay = 100, .Animate = true},
    },
    TStoredPanel<TFrmPrincipal>{
        .Field = &TFrmPrincipal::Panel1,
        .Control = {.Name = L"Panel1", .Left = 49, .Top = 232, .Width = 201, .Height = 24, .Anchors = 0,
                    .TabOrder = 2},
        .Panel = {.Caption = L"GESTÃO QUORVENDA", .Font = {L"Times New Roman", -13, clBlue, true},
                  .BevelOuter = TBevelCut::bvNone},
    },
};

const TStoredTimer<TFrmPrincipal> kTimers[] = {
    {L"TimerPisca", &TFrmPrincipal::TimerPisca, 600, true, &TFrmPrincipal::TimerPiscaTimer},
    {L"FadeinTime", &TFrmPrincipal::FadeinTime, 30, true, &TFrmPrincipal::FadeinTimeTimer},
    {L"Timer1", &TFrmPrincipal::Timer1, 5000, false, &TFrmPrincipal::Timer1Timer},
};

}  // namespace

const TStoredForm<TFrmPrincipal> TFrmPrincipal::Stored = {
    .Form = {.ClassName = L"TFrmPrincipal",
             .Caption = L"FrmPrincipal",
             .BorderStyle = TFormBorderStyle::bsNone,
             .FormStyle = TFormStyle::fsStayOnTop,
             .AlphaBlend = true,
             .AlphaBlendValue = 50,
             .Color = clSkyBlue,
             .Left = 200,
             .Top = 200,
             .ClientWidth = 423,
             .ClientHeight = 301,
             .Position = TPosition::poMainFormCenter,
             .Visible = true,
             .Font = {L"Tahoma", -11, clWindowText, false},
             .PixelsPerInch = 96,
             .OldCreateOrder = false,
             .TextHeight = 13,
             .DesignSize = {423, 301}},
    .OnCreate = &TFrmPrincipal::FormCreate,
    .OnShow = &TFrmPrincipal::FormShow,
    .OnDblClick = &TFrmPrincipal::FormDblClick,
    .Controls = kControls,
    .Timers = kTimers,
};

TFrmPrincipal::TFrmPrincipal(TComponent* Owner) : TForm(Owner, Stored.Form) { LoadStored(*this, Stored); }

void TFrmPrincipal::FormCreate(TObject* /*Sender*/) {
  // A disc 300 pixels across, in device pixels whatever the DPI.
  ScopedGdiObj<HRGN> region(CreateEllipticRgn(0, 0, 300, 300));
  if (SetWindowRgn(Handle(), region.get(), TRUE)) region.release();  // the window owns it now
}

void TFrmPrincipal::FormShow(TObject* /*Sender*/) { Timer1->SetEnabled(true); }

void TFrmPrincipal::FormDblClick(TObject* /*Sender*/) { Application->Terminate(); }

// 50 + 41 * 5 = 255: the fade ends exactly at full opacity.
void TFrmPrincipal::FadeinTimeTimer(TObject* /*Sender*/) {
  SetAlphaBlendValue(static_cast<BYTE>(AlphaBlendValue() + 5));
  FadeinTime->SetEnabled(AlphaBlendValue() != 255);
}

void TFrmPrincipal::TimerPiscaTimer(TObject* /*Sender*/) {
  if (Color() == clSkyBlue)
    SetColor(clWhite);
  else
    SetColor(clSkyBlue);
}

void TFrmPrincipal::Timer1Timer(TObject* /*Sender*/) {
  Timer1->SetEnabled(false);  // once only: nothing retries the relaunch
  Chamar_Aplicacao();
}

namespace {

struct TLaunchRecord {
  TFrmPrincipal* Form;
  std::wstring Arquivo;
  std::wstring Parametros;
};

}  // namespace

// Opens the main application through the shell on a worker thread, then hands
// the ending back to the main thread. Missing, it ends the helper at once.
void TFrmPrincipal::Chamar_Aplicacao() {
  // The executable of the working directory, by its full name: given the bare
  // name, the shell looks beside the helper first and could start another copy
  // than the one tested here.
  const auto Launch = std::make_shared<const TLaunchRecord>(
      TLaunchRecord{this, ExpandFileName(L"Gestao_Quorvenda.exe"), L"1"});
  if (!FileExists(Launch->Arquivo)) {
    Application->Terminate();
    return;
  }
  std::unique_ptr<TThread> Worker(TThread::CreateAnonymousThread([Launch] {
    const auto HandOver = [] { TThread::Synchronize(TThread::CurrentThread(), [] { Application->Terminate(); }); };
    try {
      // The result is not read: whatever the shell makes of it, the helper ends.
      SystemCalls().ShellExecuteW(Launch->Form->Handle(), L"open", Launch->Arquivo.c_str(),
                                  Launch->Parametros.c_str(), nullptr, SW_SHOW);
    } catch (...) {
      HandOver();
      throw;
    }
    HandOver();
  }));
  Worker->FreeOnTerminate = true;
  Worker->Start();
  Worker.release();  // running now, it frees itself when its body returns
}
