#include "Forms.h"

#include <vector>

#include "SystemCalls.h"
#include "Timer.h"

namespace ClassLib {

namespace {

TFormHooks formHooks;

#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;  // Windows 8.1; the Windows 7 headers lack it
#endif

TControlDesc FormBounds(const TFormSettings& settings) {
  return TControlDesc{settings.ClassName, settings.Left, settings.Top, settings.ClientWidth, settings.ClientHeight};
}

UINT CreationDpi(const TFormSettings& settings) {
  // The native window is made at the stored Left, Top: the monitor there decides.
  return EffectiveScalingDpi(DpiOfMonitorAt(POINT{settings.Left, settings.Top}));
}

TForm* CurrentMainForm() { return formHooks.MainForm ? formHooks.MainForm() : nullptr; }

// The window's outer size for a client area the size of client, with these styles.
SIZE WindowSizeFor(const RECT& client, DWORD style, DWORD exStyle) {
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

void SetFormHooks(const TFormHooks& hooks) { formHooks = hooks; }

TForm::TForm(TComponent* AOwner, const TFormSettings& settings)
    : TForm(AOwner, settings, CreationDpi(settings)) {}

TForm::TForm(TComponent* AOwner, const TFormSettings& settings, UINT dpi)
    : TWinControl(AOwner, nullptr, FormBounds(settings), dpi),
      settings_(settings),
      dpi_(dpi),
      font_(settings.Font),
      color_(settings.Color),
      alphaBlendValue_(settings.AlphaBlendValue) {
  font_.ApplyDpi(dpi_);
  CreateFormWindow();
}

TForm::~TForm() {
  // Nothing is painted while the parts go: each child's window going would have the form
  // paint its place again, for nobody.
  if (Handle()) SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  DestroyComponents();  // children and timers go before the window they live in
}

void TForm::CreateFormWindow() {
  DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  style |= settings_.BorderStyle == TFormBorderStyle::bsNone ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  DWORD exStyle = 0;
  if (settings_.AlphaBlend) exStyle |= WS_EX_LAYERED;
  // Made on top, rather than moved there after: one change of the window less.
  if (settings_.FormStyle == TFormStyle::fsStayOnTop) exStyle |= WS_EX_TOPMOST;
  // The main form has its own taskbar button: an unowned window marked as an app window.
  const TForm* mainForm = CurrentMainForm();
  const bool ownTaskbarButton = formHooks.MainFormOnTaskBar && formHooks.MainFormOnTaskBar() && !mainForm;
  if (ownTaskbarButton) exStyle |= WS_EX_APPWINDOW;
  const HWND owner = ownTaskbarButton || !mainForm ? nullptr : mainForm->Handle();

  const SIZE size = WindowSizeFor(BoundsRect(), style, exStyle);
  const RECT bounds{settings_.Left, settings_.Top, settings_.Left + size.cx, settings_.Top + size.cy};

  RegisterHandlerClass(settings_.ClassName, CS_DBLCLKS);
  window_ = CreateHandlerWindow(this, settings_.ClassName, settings_.Caption, style, exStyle, bounds, owner);
  if (!window_) throw EOutOfResources(L"Error creating window: " + SysErrorMessage(GetLastError()));
  if (settings_.AlphaBlend) SystemCalls().SetLayeredWindowAttributes(Handle(), 0, alphaBlendValue_, LWA_ALPHA);
  if (const HICON icon = formHooks.Icon ? formHooks.Icon() : nullptr)
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void TForm::AfterConstruction() {
  if (OnCreate) OnCreate(this);
  if (settings_.Visible) Show();
}

void TForm::SetColor(TColor Value) {
  if (Value == color_) return;
  color_ = Value;
  RepaintInNewColor();
}

// The form and the children that show its colour are painted at once, in one piece on one
// surface: each window painting itself would cost the system a paint of each. The others keep
// their pixels (the indicator takes the colour at its own next tick). Without a surface to
// paint on, each window is asked to repaint itself instead.
void TForm::RepaintInNewColor() {
  ScopedGetDC whole(Handle(), DCX_CACHE, SystemCalls().GetDCEx);  // not clipped by the children
  if (!whole) {
    SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
    for (TControl* child : Controls()) child->ParentColorChanged();
    return;
  }
  std::vector<TWinControl*> repainted;
  for (TControl* child : Controls()) {
    auto* windowed = dynamic_cast<TWinControl*>(child);
    if (!windowed || !IsWindowVisible(windowed->Handle())) continue;
    const RECT r = windowed->BoundsRect();
    if (windowed->ShowsParentColor())
      repainted.push_back(windowed);
    else
      ExcludeClipRect(whole, r.left, r.top, r.right, r.bottom);
  }
  Paint(whole);
  for (TWinControl* child : repainted) PaintChildAt(whole, child);
  // Painted: paints already asked for would only paint the same again.
  ValidateRect(Handle(), nullptr);
  for (TWinControl* child : repainted) ValidateRect(child->Handle(), nullptr);
}

void TForm::SetAlphaBlendValue(BYTE Value) {
  if (Value == alphaBlendValue_) return;
  alphaBlendValue_ = Value;
  if (settings_.AlphaBlend) SystemCalls().SetLayeredWindowAttributes(Handle(), 0, Value, LWA_ALPHA);
}

void TForm::Show() {
  if (Showing()) return;
  if (OnShow) {
    try {
      OnShow(this);
    } catch (...) {
      ReportHandlerError(std::current_exception());  // shown, and the form is shown all the same
    }
  }
  if (!placed_) {
    PlaceOnScreen();
    placed_ = true;
  }
  ShowWindow(Handle(), SW_SHOWNORMAL);
}

void TForm::Close() {
  if (CurrentMainForm() == this && formHooks.Terminate) {
    formHooks.Terminate();
  } else {
    ShowWindow(Handle(), SW_HIDE);
  }
}

int CentredPosition(int screenExtent, int windowExtent, int virtualOrigin) {
  const int position = (screenExtent - windowExtent) / 2;
  return position < virtualOrigin ? virtualOrigin : position;
}

// Centred on the whole primary display (taskbar included), not its work area.
void TForm::PlaceOnScreen() {
  if (settings_.Position == TPosition::poDesigned) return;
  const TSystemCalls& calls = SystemCalls();
  RECT window;
  if (!calls.GetWindowRect(Handle(), &window)) return;  // its size unknown, it stays where it was made
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  const int x =
      CentredPosition(calls.GetSystemMetrics(SM_CXSCREEN), width, calls.GetSystemMetrics(SM_XVIRTUALSCREEN));
  const int y =
      CentredPosition(calls.GetSystemMetrics(SM_CYSCREEN), height, calls.GetSystemMetrics(SM_YVIRTUALSCREEN));
  calls.SetWindowPos(Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TForm::PlainBackground() const {
  for (const TControl* child : Controls())
    if (child->Visible() && !dynamic_cast<const TWinControl*>(child)) return false;
  return true;
}

void TForm::Paint(HDC hdc) {
  RECT client;
  GetClientRect(Handle(), &client);
  FillSolid(hdc, client, ColorToRGB(color_));
  for (const TControl* child : Controls()) child->PaintOnParent(hdc);
}

// Lay out again from the design values for the new DPI and move to where Windows
// suggests, at the size the layout gives (suggestions are scaled from the current
// size and could drift by a pixel on the way back). OnAfterMonitorDpiChanged then
// adapts what the program made for the old DPI (the window region).
void TForm::OnDpiChanged(UINT newDpi, const RECT& suggested) {
  const UINT oldDpi = dpi_;
  dpi_ = EffectiveScalingDpi(newDpi);
  font_.ApplyDpi(dpi_);
  TControl::ApplyDpi(dpi_);
  for (TControl* child : Controls()) child->ApplyDpi(dpi_);
  const SIZE size = WindowSizeFor(BoundsRect(), static_cast<DWORD>(GetWindowLongW(Handle(), GWL_STYLE)),
                                  static_cast<DWORD>(GetWindowLongW(Handle(), GWL_EXSTYLE)));
  SystemCalls().SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, size.cx, size.cy,
                             SWP_NOZORDER | SWP_NOACTIVATE);
  if (OnAfterMonitorDpiChanged) OnAfterMonitorDpiChanged(this, static_cast<int>(oldDpi), static_cast<int>(dpi_));
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

LRESULT TForm::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDBLCLK:
      if (OnDblClick) OnDblClick(this);
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DPICHANGED:
      // Any process can send it; one without the suggested rectangle is no move to act on.
      if (lParam) OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_QUERYENDSESSION: {
      bool canEnd = true;  // a form holds nothing to save
      if (OnQueryEndSession) OnQueryEndSession(this, canEnd);
      return canEnd;
    }
    case WM_ENDSESSION:
      if (OnEndSession) OnEndSession(this, wParam != FALSE);
      // The session really ends: as a close request, so that the main form ends the application.
      if (wParam) Close();
      return 0;
    default:
      return TWinControl::HandleMessage(hwnd, message, wParam, lParam);
  }
}

}  // namespace ClassLib
