#include "Controls.h"

#include "Dpi.h"
#include "SysUtils.h"
#include "SystemCalls.h"

namespace ClassLib {

bool ThemeServicesEnabled() { return SystemCalls().IsThemeActive() && SystemCalls().IsAppThemed(); }

void TScaledFont::ApplyDpi(UINT dpi) {
  const int height = ScaleDesignLength(desc_.Height, dpi);
  if (height != height_) handle_.reset();
  height_ = height;
}

HFONT TScaledFont::Handle() const {
  if (!handle_) handle_ = CreateFontFor(desc_, height_);
  return handle_.get();
}

TControl::TControl(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, UINT dpi)
    : TComponent(AOwner), Parent(AParent), desc_(desc) {
  Name = desc.Name;
  TControl::ApplyDpi(dpi);
  if (Parent) Parent->controls_.push_back(this);
}

TControl::~TControl() {
  if (Parent) std::erase(Parent->controls_, this);
}

void TControl::ApplyDpi(UINT dpi) {
  if (Parent) {
    bounds_ = ScaleDesignRect(desc_.Left, desc_.Top, desc_.Width, desc_.Height, dpi);
  } else {
    bounds_ = RECT{desc_.Left, desc_.Top, desc_.Left + ScaleDesignLength(desc_.Width, dpi),
                   desc_.Top + ScaleDesignLength(desc_.Height, dpi)};
  }
}

TWinControl::TWinControl(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, UINT dpi)
    : TControl(AOwner, AParent, desc, dpi) {}

// Out of the parent's list before the window goes: destroying it makes the parent
// repaint, and the parent must not paint a control that is half destroyed.
TWinControl::~TWinControl() {
  if (Parent) std::erase(Parent->controls_, this);
}

void TWinControl::ApplyDpi(UINT dpi) {
  TControl::ApplyDpi(dpi);
  if (Parent && window_) {
    const RECT r = BoundsRect();
    SystemCalls().SetWindowPos(window_.get(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TWinControl::PaintTo(HDC hdc) {
  Paint(hdc);
  for (TControl* child : controls_) {
    auto* windowed = dynamic_cast<TWinControl*>(child);
    if (windowed && IsWindowVisible(windowed->Handle())) PaintChildAt(hdc, windowed);
  }
}

// The DC's origin and clipping are put back by hand: RestoreDC would also select its font
// again, which costs the system a font selection each time for nothing. Should the clipping not
// be kept (no memory for its region), none is put back: a sibling painted next is clipped to
// its own place all the same. An error in the paint ends it, and the DC goes with it.
void TWinControl::PaintChildAt(HDC hdc, TWinControl* child) {
  const RECT r = child->BoundsRect();
  ScopedGdiObj<HRGN> clip(CreateRectRgn(0, 0, 0, 0));
  const bool clipped = clip && GetClipRgn(hdc, clip.get()) == 1;
  POINT origin{};
  OffsetViewportOrgEx(hdc, r.left, r.top, &origin);
  IntersectClipRect(hdc, 0, 0, r.right - r.left, r.bottom - r.top);
  child->PaintTo(hdc);
  SetViewportOrgEx(hdc, origin.x, origin.y, nullptr);
  SelectClipRgn(hdc, clipped ? clip.get() : nullptr);
}

void TWinControl::CreateChildWindow(const wchar_t* className, const wchar_t* text) {
  RegisterHandlerClass(className);
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  if (Visible()) style |= WS_VISIBLE;
  if (Desc().TabOrder >= 0) style |= WS_TABSTOP;
  // Children stack in creation order: each new one above those made before it.
  window_ = CreateHandlerWindow(this, className, text, style, 0, BoundsRect(), Parent->Handle());
  // Without its window the control would paint nothing, and its repaints, asked for no
  // window, would repaint every window on the desktop.
  if (!window_) throw EOutOfResources(L"Error creating window: " + SysErrorMessage(GetLastError()));
  SystemCalls().SetWindowPos(window_.get(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT TWinControl::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // Paint covers every pixel. A top-level window the system erases is being shown
      // or uncovered: it is painted at once, children included, on one surface, so that
      // its first frame on screen shows no child's place unpainted. (Erasing for a
      // child's see-through background comes with the child's DC and paints nothing.)
      if (!Parent && !paintingAll_ && WindowFromDC(reinterpret_cast<HDC>(wParam)) == hwnd) {
        paintingAll_ = true;
        struct TDone {  // also when the paint raises an error: later erases paint again
          bool& painting;
          ~TDone() { painting = false; }
        } done{paintingAll_};
        ScopedGetDC whole(hwnd, DCX_CACHE, SystemCalls().GetDCEx);  // not clipped by the children
        PaintTo(whole);
        // Everything is painted now: the children's own paints would only paint it again.
        if (whole) RedrawWindow(hwnd, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
      }
      return 1;
    case WM_PAINT: {
      ScopedPaint paint(hwnd, SystemCalls().BeginPaint);
      Paint(paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

TLabel::TLabel(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, const wchar_t* ACaption,
               const TFontDesc& Font, UINT dpi)
    : TControl(AOwner, AParent, desc, dpi), Caption(ACaption), font_(Font) {
  font_.ApplyDpi(dpi);
}

void TLabel::ApplyDpi(UINT dpi) {
  TControl::ApplyDpi(dpi);
  font_.ApplyDpi(dpi);
}

void TLabel::PaintOnParent(HDC hdc) const {
  if (!Visible()) return;
  ScopedSelectObject font(hdc, font_.Handle());
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, ColorToRGB(font_.Desc().Color));
  RECT r = BoundsRect();
  DrawTextW(hdc, Caption.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_EXPANDTABS);
}

TPanel::TPanel(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, const TPanelDesc& panel,
               UINT dpi)
    : TWinControl(AOwner, AParent, desc, dpi), panel_(panel), font_(panel.Font) {
  font_.ApplyDpi(dpi);
  CreateChildWindow(L"TPanel", panel.Caption);
}

void TPanel::ApplyDpi(UINT dpi) {
  TWinControl::ApplyDpi(dpi);
  font_.ApplyDpi(dpi);
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

bool TPanel::ShowsParentBackground() const { return panel_.ParentBackground && ThemeServicesEnabled(); }

// Shown through, the parent's new colour has to be drawn here too, at the same time.
void TPanel::ParentColorChanged() {
  if (ShowsParentBackground()) SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

bool TPanel::ShowsParentColor() const { return ShowsParentBackground(); }

void TPanel::Paint(HDC hdc) {
  RECT client;
  GetClientRect(Handle(), &client);
  if (!ShowsParentBackground()) {
    FillSolid(hdc, client, ColorToRGB(panel_.Color));
  } else if (Parent->PlainBackground()) {
    FillSolid(hdc, client, ColorToRGB(Parent->BackgroundColor()));  // what the parent would paint here
  } else {
    SystemCalls().DrawThemeParentBackground(Handle(), hdc, &client);
  }
  if (panel_.BevelOuter != TBevelCut::bvNone) {
    DrawEdge(hdc, &client, panel_.BevelOuter == TBevelCut::bvRaised ? BDR_RAISEDOUTER : BDR_SUNKENOUTER, BF_RECT);
  }
  if (panel_.BevelInner != TBevelCut::bvNone) {
    DrawEdge(hdc, &client, panel_.BevelInner == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENINNER, BF_RECT);
  }
  ScopedSelectObject font(hdc, font_.Handle());
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, ColorToRGB(font_.Desc().Color));
  wchar_t caption[256];
  GetWindowTextW(Handle(), caption, 256);
  DrawTextW(hdc, caption, -1, &client, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXPANDTABS);
}

LRESULT TPanel::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETFONT) return reinterpret_cast<LRESULT>(font_.Handle());
  return TWinControl::HandleMessage(hwnd, message, wParam, lParam);
}

}  // namespace ClassLib
