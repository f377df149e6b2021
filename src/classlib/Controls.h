// Controls placed on a form: the windowless label, windowed controls and panels.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "MessageWindow.h"

namespace ClassLib {

class TWinControl;

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

struct TMargins {
  int Left = 3, Top = 3, Right = 3, Bottom = 3;
};

// Settings every child control is stored with; lengths at 96 DPI. Anchors,
// AlignWithMargins and Margins are kept as the record of the form as it was
// designed; nothing reads them: the form is never resized and no control is
// aligned, so each control keeps the place Left/Top/Width/Height give it.
struct TControlDesc {
  const wchar_t* Name;
  int Left, Top, Width, Height;
  bool Visible = true;
  TAnchors Anchors = akLeft | akTop;
  int TabOrder = -1;  // windowed controls only
  bool AlignWithMargins = false;
  TMargins Margins = {};
};

// A font that belongs to one control, kept at the control's current DPI.
class TScaledFont {
 public:
  explicit TScaledFont(const TFontDesc& desc) : desc_(desc) {}
  void ApplyDpi(UINT dpi);
  const TFontDesc& Desc() const { return desc_; }
  int Height() const { return height_; }
  // Made when first asked for (a paint), not with the control: a control that is never
  // painted, as a hidden label, costs no font. Null while it cannot be made.
  HFONT Handle() const;

 private:
  TFontDesc desc_;
  int height_ = 0;
  mutable ScopedGdiObj<HFONT> handle_;
};

// A control is laid out for the DPI it is created at, from its design values,
// and again from them when the DPI changes. A child's edges are scaled, so its
// width and height are the differences of the scaled edges; a top-level control
// (no parent) keeps its screen position and has its width and height scaled.
class TControl : public TComponent {
 public:
  TControl(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, UINT dpi);
  ~TControl() override;
  TWinControl* const Parent;
  const TControlDesc& Desc() const { return desc_; }
  bool Visible() const { return desc_.Visible; }
  RECT BoundsRect() const { return bounds_; }  // in the parent's client pixels
  virtual void ApplyDpi(UINT dpi);
  // Windowless controls draw themselves on their parent's surface.
  virtual void PaintOnParent(HDC /*hdc*/) const {}
  // The parent's background colour has changed.
  virtual void ParentColorChanged() {}

 private:
  TControlDesc desc_;
  RECT bounds_{};
};

// A control with a window of its own, and the parent of the controls placed on it.
class TWinControl : public TControl, protected TMessageHandler {
 public:
  TWinControl(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, UINT dpi);
  ~TWinControl() override;
  HWND Handle() const { return window_.get(); }
  void ApplyDpi(UINT dpi) override;
  // The colour children that draw their parent's background show.
  virtual TColor BackgroundColor() const { return clBtnFace; }
  // Whether the background is BackgroundColor() alone, nothing drawn over it, so that a
  // child can fill its own place with that colour instead of asking this control to paint.
  virtual bool PlainBackground() const { return false; }
  // Paints the client area; WM_PAINT and WM_PRINTCLIENT both come here.
  virtual void Paint(HDC hdc) = 0;
  const std::vector<TControl*>& Controls() const { return controls_; }
  // Paints this control and, each at its place, its windowed children on hdc, whose
  // origin is this control's top-left.
  void PaintTo(HDC hdc);
  // Whether its pixels change with its parent's colour at once (not at a tick of its own).
  virtual bool ShowsParentColor() const { return false; }

 protected:
  friend class TControl;  // children add themselves to controls_
  // Paints child and its children at the child's place on hdc, whose origin is this
  // control's top-left.
  static void PaintChildAt(HDC hdc, TWinControl* child);
  // Creates the child window inside the parent at the bounds laid out so far; raises
  // EOutOfResources when it cannot be made.
  void CreateChildWindow(const wchar_t* className, const wchar_t* text);
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  ScopedWindow window_;
  std::vector<TControl*> controls_;  // children in creation order

 private:
  bool paintingAll_ = false;
};

// Text without a window, drawn by its parent; not drawn at all while hidden.
class TLabel : public TControl {
 public:
  TLabel(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, const wchar_t* ACaption,
         const TFontDesc& Font, UINT dpi);
  void ApplyDpi(UINT dpi) override;
  void PaintOnParent(HDC hdc) const override;
  const std::wstring Caption;
  const TScaledFont& Font() const { return font_; }

 private:
  TScaledFont font_;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

struct TPanelDesc {
  const wchar_t* Caption;
  TFontDesc Font;
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
  TColor Color = clBtnFace;     // filled only while visual styles are off
  bool ParentBackground = true;  // with visual styles on, show the parent behind the caption
};

// A panel with a one-line caption centred both ways.
class TPanel : public TWinControl {
 public:
  TPanel(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc, const TPanelDesc& panel, UINT dpi);
  void ApplyDpi(UINT dpi) override;
  void Paint(HDC hdc) override;
  void ParentColorChanged() override;
  bool ShowsParentColor() const override;
  const TScaledFont& Font() const { return font_; }

 private:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  // With visual styles on, the parent shows through behind the caption.
  bool ShowsParentBackground() const;
  TPanelDesc panel_;
  TScaledFont font_;
};

// Whether the system draws with visual styles for this program right now.
bool ThemeServicesEnabled();

}  // namespace ClassLib
