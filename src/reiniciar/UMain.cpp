#include "UMain.h"

#include <objbase.h>

#include <memory>
#include <string>

#include "SysUtils.h"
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
    .OnAfterMonitorDpiChanged = &TFrmPrincipal::FormAfterMonitorDpiChanged,
    .OnQueryEndSession = &TFrmPrincipal::FormQueryEndSession,
    .OnEndSession = &TFrmPrincipal::FormEndSession,
    .Controls = kControls,
    .Timers = kTimers,
};

TFrmPrincipal::TFrmPrincipal(TComponent* AOwner) : TForm(AOwner, Stored.Form) { LoadStored(*this, Stored); }

namespace {

// The visible disc's diameter at 96 DPI; its centre is the window's point (150, 150) there.
constexpr int kDiscDesignDiameter = 300;

// Only the disc of the layout's DPI is visible, at the window's top-left. A disc that
// cannot be made leaves the window as it is: a null region would take its disc away.
void SetDiscRegion(const TForm& form) {
  const int diameter = ScaleDesignLength(kDiscDesignDiameter, form.CurrentPPI());
  ScopedGdiObj<HRGN> region(SystemCalls().CreateEllipticRgn(0, 0, diameter, diameter));
  if (!region) return;
  if (SystemCalls().SetWindowRgn(form.Handle(), region.get(), TRUE)) region.release();  // the window owns it now
}

}  // namespace

void TFrmPrincipal::FormCreate(TObject* /*Sender*/) { SetDiscRegion(*this); }

// Moved to a monitor of another DPI: the disc follows the layout.
void TFrmPrincipal::FormAfterMonitorDpiChanged(TObject* /*Sender*/, int /*OldDPI*/, int /*NewDPI*/) {
  SetDiscRegion(*this);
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
  Relancar();
}

// The helper holds nothing to save: the session may end. Until Windows says whether it does
// (another program may hold the end up for minutes), the splash goes on but the relaunch waits.
void TFrmPrincipal::FormQueryEndSession(TObject* /*Sender*/, bool& /*CanEndSession*/) { Sessao_Terminando = true; }

// Ending, the form closes and nothing is started. Cancelled, a relaunch that came due meanwhile
// comes now: from the loop, once Windows has this message's answer, not inside it; not at all
// if a close or a double-click came first.
void TFrmPrincipal::FormEndSession(TObject* /*Sender*/, bool Ending) {
  Sessao_Terminando = Ending;
  if (Ending || !Relancamento_Adiado) return;
  Relancamento_Adiado = false;
  TThread::ForceQueue(nullptr, [this] {
    if (!Application->Terminated) Relancar();
  });
}

void TFrmPrincipal::Relancar() {
  if (Sessao_Terminando)
    Relancamento_Adiado = true;
  else
    Chamar_Aplicacao();
}

namespace {

// Made on the main thread; the worker only reads it.
struct TLaunchRecord {
  HWND Janela;          // the splash window: the shell's parent window, asked to close if the hand-over fails
  std::wstring Arquivo;
  std::wstring Parametros;
};

// Set while no shell call is in flight. Ending the process inside one can leave the
// main application created but never started, so the end waits for it (see
// Aguardar_Lancamento). Never closed: a worker may still set it while the process ends.
HANDLE ShellCallIdle() {
  static const HANDLE idle = SystemCalls().CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return idle;
}

}  // namespace

// Opens the main application through the shell on a worker thread, then hands
// the ending back to the main thread. Missing, it ends the helper at once.
void TFrmPrincipal::Chamar_Aplicacao() {
  // The executable of the working directory, by its full name: given the bare
  // name, the shell looks beside the helper first and could start another copy
  // than the one tested here. No full name to be had counts as missing.
  const auto Launch = std::make_shared<const TLaunchRecord>(
      TLaunchRecord{Handle(), ExpandFileName(L"Gestao_Quorvenda.exe"), L"1"});
  if (Launch->Arquivo.empty() || !FileExists(Launch->Arquivo)) {
    Application->Terminate();
    return;
  }
  // The end waits on this event for the shell call; without it an end during the call could
  // cut the main application off half-made. Like a thread that cannot be made: the box, and
  // nothing is started.
  if (!ShellCallIdle())
    throw EOutOfResources(L"Cannot make the relaunch's event: " + SysErrorMessage(GetLastError()));
  std::unique_ptr<TThread> Worker(TThread::CreateAnonymousThread([Launch] {
    // The shell may hand the call to extensions that need COM on the calling thread.
    const HRESULT com = SystemCalls().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      // The result is not read: whatever the shell makes of it, the helper ends.
      SystemCalls().ShellExecuteW(Launch->Janela, L"open", Launch->Arquivo.c_str(), Launch->Parametros.c_str(),
                                  nullptr, SW_SHOW);
    } catch (...) {
      // The call is over all the same; the error goes with the worker.
    }
    if (SUCCEEDED(com)) SystemCalls().CoUninitialize();
    SetEvent(ShellCallIdle());
    try {
      TThread::Synchronize(TThread::CurrentThread(), [] { Application->Terminate(); });
    } catch (...) {
      // The hand-over could not be made: the splash is asked to close instead, which ends
      // the helper the same way. Left as it was, it would stay over the started application.
      // Sent, not posted: the queue that had no room for the hand-over's wake-up would have
      // none for a posted close either, and a sent message needs none. It fails only when the
      // splash is gone already, with the helper ending; nothing else holds up the main thread,
      // which no longer waits for this worker.
      SendMessageW(Launch->Janela, WM_CLOSE, 0, 0);
    }
  }));
  Worker->FreeOnTerminate = true;
  // In flight from before the worker exists, so that an ending that comes first cannot miss it.
  ResetEvent(ShellCallIdle());
  try {
    Worker->Start();
  } catch (...) {
    SetEvent(ShellCallIdle());
    throw;
  }
  Worker.release();  // running now, it frees itself when its body returns
}

bool Aguardar_Lancamento(DWORD Limite_ms) { return WaitForSingleObject(ShellCallIdle(), Limite_ms) == WAIT_OBJECT_0; }
