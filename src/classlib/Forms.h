// Forms, and the stored description a form is built from.
#pragma once
#include <windows.h>

#include <span>
#include <variant>

#include "ActivityIndicator.h"
#include "Controls.h"
#include "Dpi.h"
#include "SysUtils.h"
#include "Timer.h"

namespace ClassLib {

enum class TFormBorderStyle { bsNone, bsSizeable };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poScreenCenter, poMainFormCenter };

// A form's stored description: every setting the form and its components start
// with, and which method handles which event. F is the form class; each
// component row names the form's field that receives the component.
template <class F>
using TFormEvent = void (F::*)(TObject* Sender);
template <class F>
using TFormDpiEvent = void (F::*)(TObject* Sender, int OldDPI, int NewDPI);
using TMonitorDpiChangedEvent = std::function<void(TObject* Sender, int OldDPI, int NewDPI)>;
template <class F>
using TFormQueryEndSessionEvent = void (F::*)(TObject* Sender, bool& CanEndSession);
template <class F>
using TFormEndSessionEvent = void (F::*)(TObject* Sender, bool Ending);
// Windows asks whether the session may end; CanEndSession comes in true.
using TQueryEndSessionEvent = std::function<void(TObject* Sender, bool& CanEndSession)>;
// Windows tells the outcome of a session's end it asked about: Ending, it ends now.
using TEndSessionEvent = std::function<void(TObject* Sender, bool Ending)>;

template <class F>
struct TStoredLabel {
  TLabel* F::*Field;
  TControlDesc Control;
  const wchar_t* Caption;
  TFontDesc Font;
};
template <class F>
struct TStoredPanel {
  TPanel* F::*Field;
  TControlDesc Control;
  TPanelDesc Panel;
};
template <class F>
struct TStoredActivityIndicator {
  TActivityIndicator* F::*Field;
  TControlDesc Control;
  TActivityIndicatorDesc Indicator;
};
template <class F>
using TStoredControl = std::variant<TStoredLabel<F>, TStoredPanel<F>, TStoredActivityIndicator<F>>;

template <class F>
struct TStoredTimer {
  const wchar_t* Name;
  TTimer* F::*Field;
  UINT Interval;
  bool Enabled;
  TFormEvent<F> OnTimer;
};

// The form's own settings.
struct TFormSettings {
  const wchar_t* ClassName;  // the native window class
  const wchar_t* Caption;
  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  bool AlphaBlend = false;
  BYTE AlphaBlendValue = 255;
  TColor Color = clBtnFace;
  int Left = 0, Top = 0;
  int ClientWidth = 0, ClientHeight = 0;
  TPosition Position = TPosition::poDesigned;
  bool Visible = false;
  TFontDesc Font = {L"Tahoma", -11, clWindowText, false};
  // Kept as the record of the form as it was designed; nothing reads them: lengths
  // are always taken as 96 DPI (DesignDpi), and the window's size is ClientWidth x
  // ClientHeight.
  int PixelsPerInch = DesignDpi;
  bool OldCreateOrder = false;
  int TextHeight = 13;
  SIZE DesignSize = {};
};

// Where a window of windowExtent pixels starts when centred on a display of
// screenExtent pixels (integer division, toward zero), but never before the
// virtual desktop's origin.
int CentredPosition(int screenExtent, int windowExtent, int virtualOrigin);

class TForm;

// What a form needs of the application that creates it; the application sets these
// hooks. Without them a form is an unowned window without an icon, and closing it
// only hides it.
struct TFormHooks {
  bool (*MainFormOnTaskBar)() = nullptr;  // the main form has a taskbar button of its own
  TForm* (*MainForm)() = nullptr;         // null until the first form has been made
  HICON (*Icon)() = nullptr;              // the application's icon, for the main form
  void (*Terminate)() = nullptr;          // closing the main form ends the application
};
void SetFormHooks(const TFormHooks& hooks);

template <class F>
struct TStoredForm {
  TFormSettings Form;
  TFormEvent<F> OnCreate = nullptr;
  TFormEvent<F> OnShow = nullptr;
  TFormEvent<F> OnDblClick = nullptr;
  TFormDpiEvent<F> OnAfterMonitorDpiChanged = nullptr;
  TFormQueryEndSessionEvent<F> OnQueryEndSession = nullptr;
  TFormEndSessionEvent<F> OnEndSession = nullptr;
  std::span<const TStoredControl<F>> Controls;  // in creation order
  std::span<const TStoredTimer<F>> Timers;      // created after the controls, in this order
};

class TForm : public TWinControl {
 public:
  ~TForm() override;

  TColor Color() const { return color_; }
  void SetColor(TColor Value);  // repaints the form and the children that show it
  BYTE AlphaBlendValue() const { return alphaBlendValue_; }
  void SetAlphaBlendValue(BYTE Value);
  bool Showing() const { return IsWindowVisible(Handle()); }
  const TScaledFont& Font() const { return font_; }
  UINT CurrentPPI() const { return dpi_; }  // the DPI the form is laid out for

  void Show();   // OnShow, then placed (the first time) and shown
  void Close();  // a close request: the main form ends the application

  TNotifyEvent OnCreate, OnShow, OnDblClick;
  // After the form has been laid out again for the DPI of the monitor it moved to.
  TMonitorDpiChangedEvent OnAfterMonitorDpiChanged;
  // The session's end, as Windows tells it: first the question (another program may then hold
  // the end up for minutes before the outcome comes), then the outcome. Both are sent, and
  // Windows waits for each answer. Once the session ends, the form is closed as by a close
  // request; a question that no outcome follows (any program may ask) changes nothing.
  TQueryEndSessionEvent OnQueryEndSession;
  TEndSessionEvent OnEndSession;

  TColor BackgroundColor() const override { return color_; }
  // Its colour, unless a visible windowless control draws on it.
  bool PlainBackground() const override;
  void Paint(HDC hdc) override;

  // Runs OnCreate, then shows the form when it is stored visible. The application
  // calls it once the constructor of the form class has finished.
  void AfterConstruction();

 protected:
  // A form class makes its window from its stored settings here, then reads the
  // rest of its stored description in its own constructor (LoadStored), when
  // its fields exist to receive the components.
  TForm(TComponent* AOwner, const TFormSettings& settings);
  template <class F>
  void LoadStored(F& self, const TStoredForm<F>& stored);

 private:
  TForm(TComponent* AOwner, const TFormSettings& settings, UINT dpi);
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void CreateFormWindow();
  void RepaintInNewColor();
  void PlaceOnScreen();
  void OnDpiChanged(UINT newDpi, const RECT& suggested);
  template <class F>
  void CreateComponents(F& self, const TStoredForm<F>& stored);

  TFormSettings settings_;
  UINT dpi_;
  TScaledFont font_;
  TColor color_;
  BYTE alphaBlendValue_;
  bool placed_ = false;
};

// The event that calls handler on self; none for no handler. Handlers of one signature share
// one kind of event, whichever event they handle.
template <class F, class... Args>
std::function<void(TObject*, Args...)> BindHandler(F& self, void (F::*handler)(TObject*, Args...)) {
  if (!handler) return nullptr;
  return [&self, handler](TObject* sender, Args... args) { (self.*handler)(sender, args...); };
}

template <class F>
void TForm::LoadStored(F& self, const TStoredForm<F>& stored) {
  OnCreate = BindHandler(self, stored.OnCreate);
  OnShow = BindHandler(self, stored.OnShow);
  OnDblClick = BindHandler(self, stored.OnDblClick);
  OnAfterMonitorDpiChanged = BindHandler(self, stored.OnAfterMonitorDpiChanged);
  OnQueryEndSession = BindHandler(self, stored.OnQueryEndSession);
  OnEndSession = BindHandler(self, stored.OnEndSession);
  CreateComponents(self, stored);
}

template <class F>
void TForm::CreateComponents(F& self, const TStoredForm<F>& stored) {
  struct Creator {
    TForm& form;
    F& self;
    void operator()(const TStoredLabel<F>& row) const {
      self.*row.Field = form.InsertComponent(
          std::make_unique<TLabel>(&form, &form, row.Control, row.Caption, row.Font, form.dpi_));
    }
    void operator()(const TStoredPanel<F>& row) const {
      self.*row.Field =
          form.InsertComponent(std::make_unique<TPanel>(&form, &form, row.Control, row.Panel, form.dpi_));
    }
    void operator()(const TStoredActivityIndicator<F>& row) const {
      self.*row.Field = form.InsertComponent(
          std::make_unique<TActivityIndicator>(&form, &form, row.Control, row.Indicator, form.dpi_));
    }
  };
  for (const TStoredControl<F>& row : stored.Controls) std::visit(Creator{*this, self}, row);

  for (const TStoredTimer<F>& row : stored.Timers) {
    TTimer* timer = InsertComponent(std::make_unique<TTimer>(this));
    timer->Name = row.Name;
    self.*row.Field = timer;
    try {
      timer->SetEnabled(row.Enabled);
      timer->SetInterval(row.Interval);
      // An enabled timer starts counting here, while the description is still being applied.
      if (row.OnTimer) timer->SetOnTimer(BindHandler(self, row.OnTimer));
    } catch (const Exception& e) {
      throw EReadError(e.Message);
    }
  }
}

}  // namespace ClassLib
