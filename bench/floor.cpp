// The full-job floor that the helper is measured against: the least a plain Win32 program
// does to show what the helper shows, pixel for pixel (at 96 DPI with visual styles on, the
// benchmark's setting), and to do what it does. One window, painted in one piece: the
// round layered popup fading in (50 to 255 in steps of 5 every 30 ms), its background
// blinking between sky blue and white every 600 ms, the two captions in their fonts, the
// eight-frame indicator turning every 100 ms (each frame blended once per background colour,
// then copied), and five seconds after the show the main application of the working folder
// opened through the shell on a worker thread, after which it ends; without the main
// application it ends at once. A double-click or a close request ends it too. Timers are
// made in the helper's order, so that blinks and ticks meet as they do there. Nothing else:
// no hidden windows, no stored description, no OLE, no theme library, no per-monitor DPI
// query (the screen's DPI, which is the monitor's on one display).
#include <windows.h>
#include <objbase.h>


#include "Handles.h"
#include "RotatingSector.h"

namespace {

using ClassLib::kRotatingSectorDesignSize;
using ClassLib::kRotatingSectorFrameCount;
using ClassLib::ScopedGdiObj;
using ClassLib::ScopedHandle;
using ClassLib::ScopedMemDC;
using ClassLib::ScopedSelectObject;
using ClassLib::ScopedWindow;

constexpr wchar_t kClassName[] = L"BenchFloor";
constexpr COLORREF kSkyBlue = RGB(166, 202, 240), kWhite = RGB(255, 255, 255), kBlue = RGB(0, 0, 255);
constexpr int kDesignWidth = 423, kDesignHeight = 301, kDesignDisc = 300;
constexpr RECT kDesignIndicator{118, 80, 182, 144};
struct Caption {
  const wchar_t* text;
  RECT designRect;
  int designHeight;
};
// In the helper's stacking order: the second covers the first where they overlap.
constexpr Caption kCaptions[] = {
    {L"REINICIANDO", {49, 176, 250, 240}, -27},
    {L"GESTÃO QUORVENDA", {49, 232, 250, 256}, -13},
};
constexpr UINT_PTR kIndicatorTimer = 1, kBlinkTimer = 2, kFadeTimer = 3, kRelaunchTimer = 4;
constexpr UINT kLaunched = WM_APP;

// Everything the window shows and does, at the DPI it was made for.
struct Splash {
  UINT dpi = 96;
  int Scale(int length) const { return MulDiv(length, static_cast<int>(dpi), 96); }
  RECT Scale(const RECT& r) const { return RECT{Scale(r.left), Scale(r.top), Scale(r.right), Scale(r.bottom)}; }

  HWND window = nullptr;
  COLORREF color = kSkyBlue;
  COLORREF indicatorColor = kSkyBlue;  // the colour at the indicator's last tick
  BYTE alpha = 50;
  int nextFrame = 0, shownFrame = 0;
  RECT indicator{}, captionRects[2]{};
  int frameSize = 0;
  ScopedGdiObj<HFONT> fonts[2];

  // The frames, premultiplied, and their looks on each background colour met.
  struct Strip {
    COLORREF background = CLR_INVALID;
    ScopedGdiObj<HBITMAP> bitmap;
    ScopedMemDC dc{nullptr};
    HGDIOBJ previous = nullptr;
  };
  Strip frames, looks[2];

  ScopedHandle worker;
  wchar_t mainApplication[MAX_PATH] = {};
};
Splash splash;

HBITMAP CreateStrip(int size, DWORD** pixels) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, size * kRotatingSectorFrameCount, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (pixels) *pixels = static_cast<DWORD*>(bits);
  return bitmap;
}

void FillSolid(HDC hdc, const RECT& rect, COLORREF color) {
  SetDCBrushColor(hdc, color);
  FillRect(hdc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

HDC LooksOn(COLORREF background) {
  const int size = splash.frameSize, width = size * kRotatingSectorFrameCount;
  if (!splash.frames.bitmap) {
    DWORD* pixels = nullptr;
    splash.frames.bitmap = ScopedGdiObj<HBITMAP>(CreateStrip(size, &pixels));
    if (!splash.frames.bitmap) return nullptr;
    ClassLib::DrawRotatingSectorFrames(pixels, size);
    SelectObject(splash.frames.dc, splash.frames.bitmap.get());
  }
  for (Splash::Strip& strip : splash.looks) {
    if (strip.background == background) return strip.dc;
    if (strip.background != CLR_INVALID) continue;
    strip.bitmap = ScopedGdiObj<HBITMAP>(CreateStrip(size, nullptr));
    SelectObject(strip.dc, strip.bitmap.get());
    FillSolid(strip.dc, RECT{0, 0, width, size}, background);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(strip.dc, 0, 0, width, size, splash.frames.dc, 0, 0, width, size, blend);
    strip.background = background;
    return strip.dc;
  }
  return nullptr;
}

// Paints what lies in dirty: a tick's paint draws the indicator alone.
void Paint(HDC hdc, const RECT& dirty) {
  RECT client, overlap;
  GetClientRect(splash.window, &client);
  FillSolid(hdc, client, splash.color);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, kBlue);
  for (int index = 0; index < 2; ++index) {
    RECT r = splash.captionRects[index];
    if (!IntersectRect(&overlap, &r, &dirty)) continue;
    if (index > 0) FillSolid(hdc, r, splash.color);  // over the caption before it
    const ScopedSelectObject font(hdc, splash.fonts[index].get());
    DrawTextW(hdc, kCaptions[index].text, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXPANDTABS);
  }
  const RECT& r = splash.indicator;
  if (!IntersectRect(&overlap, &r, &dirty)) return;
  const int size = splash.frameSize;
  const HDC looks = LooksOn(splash.indicatorColor);
  if (!looks || r.right - r.left != size || r.bottom - r.top != size) FillSolid(hdc, r, splash.indicatorColor);
  if (looks) {
    BitBlt(hdc, r.left + (r.right - r.left - size) / 2, r.top + (r.bottom - r.top - size) / 2, size, size, looks,
           splash.shownFrame * size, 0, SRCCOPY);
  }
}

// The shell, loaded only when the main application is opened, as the helper does: a run
// without it never pays for the shell's libraries.
HINSTANCE ShellOpen(HWND parent, const wchar_t* file, const wchar_t* parameters) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH - 12);
  if (!length || length >= MAX_PATH - 12) return nullptr;
  lstrcatW(path, L"\\shell32.dll");
  const HMODULE shell = LoadLibraryW(path);
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  const auto shellExecute =
      shell ? reinterpret_cast<ShellExecuteFn>(reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteW")))
            : nullptr;
  return shellExecute ? shellExecute(parent, L"open", file, parameters, nullptr, SW_SHOW) : nullptr;
}

DWORD WINAPI OpenMainApplication(void*) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellOpen(splash.window, splash.mainApplication, L"1");
  if (SUCCEEDED(com)) CoUninitialize();
  PostMessageW(splash.window, kLaunched, 0, 0);
  return 0;
}

void Relaunch() {
  KillTimer(splash.window, kRelaunchTimer);
  wchar_t* path = splash.mainApplication;
  const DWORD length = GetFullPathNameW(L"Gestao_Quorvenda.exe", MAX_PATH, path, nullptr);
  const DWORD attributes = length && length < MAX_PATH ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DestroyWindow(splash.window);
    return;
  }
  splash.worker = ScopedHandle(CreateThread(nullptr, 0, OpenMainApplication, nullptr, 0, nullptr));
  if (!splash.worker) DestroyWindow(splash.window);
}

void Tick(UINT_PTR timer) {
  switch (timer) {
    case kIndicatorTimer:
      splash.shownFrame = splash.nextFrame;
      splash.nextFrame = (splash.nextFrame + 1) % kRotatingSectorFrameCount;
      splash.indicatorColor = splash.color;
      InvalidateRect(splash.window, &splash.indicator, FALSE);
      break;
    case kBlinkTimer:
      splash.color = splash.color == kSkyBlue ? kWhite : kSkyBlue;
      InvalidateRect(splash.window, nullptr, FALSE);
      break;
    case kFadeTimer:
      splash.alpha = static_cast<BYTE>(splash.alpha + 5);
      SetLayeredWindowAttributes(splash.window, 0, splash.alpha, LWA_ALPHA);
      if (splash.alpha == 255) KillTimer(splash.window, kFadeTimer);
      break;
    case kRelaunchTimer:
      Relaunch();
      break;
  }
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      Tick(wparam);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC hdc = BeginPaint(window, &paint);
      if (hdc) Paint(hdc, paint.rcPaint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
    case kLaunched:
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  {
    const HDC screen = GetDC(nullptr);
    splash.dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  const RECT indicator = splash.Scale(kDesignIndicator);
  splash.indicator = indicator;
  splash.frameSize = indicator.right - indicator.left < indicator.bottom - indicator.top
                         ? indicator.right - indicator.left
                         : indicator.bottom - indicator.top;
  for (int index = 0; index < 2; ++index) {
    splash.captionRects[index] = splash.Scale(kCaptions[index].designRect);
    splash.fonts[index] = ScopedGdiObj<HFONT>(CreateFontW(
        splash.Scale(kCaptions[index].designHeight), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Times New Roman"));
  }

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, L"MAINICON");
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassExW(&windowClass)) return 1;

  const int width = splash.Scale(kDesignWidth), height = splash.Scale(kDesignHeight);
  const ScopedWindow window(CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_APPWINDOW, kClassName,
                                            L"FrmPrincipal", WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                            (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                            (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr,
                                            nullptr, instance, nullptr));
  if (!window) return 1;
  splash.window = window.get();
  SetLayeredWindowAttributes(splash.window, 0, splash.alpha, LWA_ALPHA);
  const int disc = splash.Scale(kDesignDisc);
  if (const HRGN region = CreateEllipticRgn(0, 0, disc, disc)) {
    if (!SetWindowRgn(splash.window, region, TRUE)) DeleteObject(region);
  }
  // The helper's order: the indicator's, the blink's and the fade's timers with the window,
  // the relaunch's as it is shown.
  if (!SetTimer(splash.window, kIndicatorTimer, 100, nullptr) || !SetTimer(splash.window, kBlinkTimer, 600, nullptr) ||
      !SetTimer(splash.window, kFadeTimer, 30, nullptr) || !SetTimer(splash.window, kRelaunchTimer, 5000, nullptr))
    return 1;
  LooksOn(splash.color);  // made before the show: the first picture is whole at once
  ShowWindow(splash.window, SW_SHOWNORMAL);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A double-click while the shell call is in flight: the process ends when it returns.
  if (splash.worker) WaitForSingleObject(splash.worker.get(), 3000);
  return 0;
}
