// The full-job floors that the helper is measured against: the least a plain Win32 program
// does to show what the helper shows at 96 DPI, pixel for pixel, and to do what it does.
// One window, painted in one piece: the round layered popup fading in (50 to 255 in steps of
// 5 every 30 ms), its background blinking between sky blue and white every 600 ms, the two
// captions, the indicator's eight frames turning every 100 ms, and five seconds after the show
// the main application of the working folder opened through the shell on a worker thread,
// after which it ends; without the main application it ends at once. A double-click or a
// close request ends it too. The UI thread is set up for OLE at start, as the helper's
// application object does. Timers are made in the helper's order, so that blinks and ticks
// meet as they do there. Nothing else: no resources, no hidden windows, no DPI query (it is
// made for 96 DPI, the benchmark's setting), no theme library, and no code of the helper's.
//
// Built twice, once for each measure, where the least choice differs only in the indicator:
// - the memory floor makes one frame at a time, at its tick, from the ring's coverage (which
//   the compiler works out): 16 KiB, and some work at each tick;
// - the CPU floor (FLOOR_KEEPS_FRAMES) makes every frame on both colours once, at start, and
//   a tick only copies one: 256 KiB kept for the whole run, and no work at a tick.
// docs/benchmark.md says why each call is here.
#include <windows.h>
#include <ole2.h>

#include <cmath>

namespace {

constexpr wchar_t kClassName[] = L"BenchFloor";
constexpr COLORREF kSkyBlue = RGB(166, 202, 240), kWhite = RGB(255, 255, 255), kBlue = RGB(0, 0, 255);
constexpr COLORREF kBackgrounds[2] = {kSkyBlue, kWhite};  // the first is the first picture's
constexpr int kWidth = 423, kHeight = 301, kDisc = 300;
constexpr int kFrameSize = 64, kFrameCount = 8;
constexpr RECT kIndicator{118, 80, 118 + kFrameSize, 80 + kFrameSize};
constexpr BYTE kFirstAlpha = 50, kAlphaStep = 5;
struct Caption {
  const wchar_t* text;
  RECT rect;
  int height;
};
// In the helper's stacking order: the second covers the first where they overlap.
constexpr Caption kCaptions[] = {
    {L"REINICIANDO", {49, 176, 250, 240}, -27},
    {L"GESTÃO QUORVENDA", {49, 232, 250, 256}, -13},
};
constexpr UINT_PTR kIndicatorTimer = 1, kBlinkTimer = 2, kFadeTimer = 3, kRelaunchTimer = 4;
constexpr UINT kLaunched = WM_APP;

// Each object and handle lives as long as the process, whose end frees them.
HWND window;
int background;           // index into kBackgrounds
int indicatorBackground;  // the background at the indicator's last tick: a blink alone leaves it
int nextFrame, shownFrame;
BYTE alpha = kFirstAlpha;
HFONT fonts[2];
#ifdef FLOOR_KEEPS_FRAMES
// Every frame on each background, side by side, top row first: made at start, in memory of
// its own (the compiler would put a zeroed array in the program's file).
constexpr int kImageWidth = kFrameCount * kFrameSize;
constexpr SIZE_T kLooksPixels = kFrameSize * kImageWidth;
DWORD* looks[2];
#else
constexpr int kImageWidth = kFrameSize;
DWORD frame[kFrameSize * kFrameSize];  // the shown frame on its background, top row first
#endif
HANDLE worker;
wchar_t mainApplication[MAX_PATH];

// The indicator's ring: black sectors at opacity 62, the frame's own sector at 217, counted
// clockwise from 12 o'clock, 2 pixels of background between sectors, each pixel's coverage
// from 4x4 samples. Returns the sector under (dx, dy) from the centre, or -1 off the ring.
constexpr int SectorAt(double dx, double dy) {
  constexpr double kInner = 19.0, kOuter = 31.5, kGap = 2.0;
  constexpr double kPi = 3.14159265358979323846, kSector = 2 * kPi / kFrameCount;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r < kInner || r > kOuter) return -1;
  double angle = std::atan2(dx, -dy);
  if (angle < 0) angle += 2 * kPi;
  const int sector = static_cast<int>(angle / kSector) % kFrameCount;
  const double fromEdge = std::fmin(angle - sector * kSector, (sector + 1) * kSector - angle);
  return fromEdge * r < kGap / 2 ? -1 : sector;
}

// The samples of each pixel of the ring's top-right quarter that fall on its two sectors
// (0 and 1); a quarter turn maps the ring onto itself two sectors on. Worked out by the
// compiler: no sampling at run time.
constexpr int kHalf = kFrameSize / 2, kSamples = 4;
struct Coverage {
  BYTE hits[kHalf][kHalf][2];  // [y][x - kHalf][sector]
};
constexpr Coverage SampleRing() {
  Coverage coverage{};
  for (int y = 0; y < kHalf; ++y) {
    for (int x = kHalf; x < kFrameSize; ++x) {
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const int sector = SectorAt(x + (sx + 0.5) / kSamples - kHalf, y + (sy + 0.5) / kSamples - kHalf);
          if (sector >= 0) ++coverage.hits[y][x - kHalf][sector];
        }
      }
    }
  }
  return coverage;
}
constexpr Coverage kCoverage = SampleRing();

// A pixel of the background at opacity a of black, as AlphaBlend gives it (Wine's rounding).
constexpr DWORD Shade(COLORREF c, int a) {
  auto blend = [a](int channel) { return static_cast<DWORD>((channel * (255 - a) + 127) / 255); };
  return blend(GetRValue(c)) << 16 | blend(GetGValue(c)) << 8 | blend(GetBValue(c));
}

// Writes frame `shown` on colour into pixels, whose rows are stride pixels apart.
void MakeFrame(DWORD* pixels, int stride, int shown, COLORREF colour) {
  for (int y = 0; y < kHalf; ++y) {
    for (int x = kHalf; x < kFrameSize; ++x) {
      const BYTE* hits = kCoverage.hits[y][x - kHalf];
      const POINT turns[4] = {{x, y}, {kFrameSize - 1 - y, x}, {kFrameSize - 1 - x, kFrameSize - 1 - y},
                              {y, kFrameSize - 1 - x}};
      for (int turn = 0; turn < 4; ++turn) {
        // The pixel a turn on shows the frame this many sectors back.
        const int ownSector = (shown - turn * kFrameCount / 4 + kFrameCount) % kFrameCount;
        const int a = (hits[0] * (ownSector == 0 ? 217 : 62) + hits[1] * (ownSector == 1 ? 217 : 62) +
                       kSamples * kSamples / 2) /
                      (kSamples * kSamples);
        pixels[turns[turn].y * stride + turns[turn].x] = Shade(colour, a);
      }
    }
  }
}

#ifdef FLOOR_KEEPS_FRAMES
void MakeFrames() {
  looks[0] = static_cast<DWORD*>(VirtualAlloc(nullptr, 2 * kLooksPixels * sizeof(DWORD), MEM_RESERVE | MEM_COMMIT,
                                                PAGE_READWRITE));
  if (!looks[0]) ExitProcess(1);
  looks[1] = looks[0] + kLooksPixels;
  for (int colour = 0; colour < 2; ++colour)
    for (int shown = 0; shown < kFrameCount; ++shown)
      MakeFrame(looks[colour] + shown * kFrameSize, kImageWidth, shown, kBackgrounds[colour]);
}
// The shown frame on the background of the indicator's last tick, and where it starts.
const DWORD* ShownFrame(int* left) {
  *left = shownFrame * kFrameSize;
  return looks[indicatorBackground];
}
#else
// Made at each tick: the shown frame on the background of that tick.
void MakeFrames() { MakeFrame(frame, kFrameSize, shownFrame, kBackgrounds[indicatorBackground]); }
const DWORD* ShownFrame(int* left) {
  *left = 0;
  return frame;
}
#endif

void Paint(HDC hdc, const RECT& dirty) {
  RECT inside;
  // A tick's paint is the indicator's square alone.
  if (!(IntersectRect(&inside, &dirty, &kIndicator) && EqualRect(&inside, &dirty))) {
    SetDCBrushColor(hdc, kBackgrounds[background]);
    const HBRUSH brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    const RECT client{0, 0, kWidth, kHeight};
    FillRect(hdc, &client, brush);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kBlue);
    for (int index = 0; index < 2; ++index) {
      RECT r = kCaptions[index].rect;
      if (index > 0) FillRect(hdc, &r, brush);  // over the caption before it
      SelectObject(hdc, fonts[index]);
      DrawTextW(hdc, kCaptions[index].text, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
  }
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, kImageWidth, -kFrameSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  int left;
  const DWORD* pixels = ShownFrame(&left);
  SetDIBitsToDevice(hdc, kIndicator.left, kIndicator.top, kFrameSize, kFrameSize, left, 0, 0, kFrameSize, pixels,
                    &info, DIB_RGB_COLORS);
}

// The shell, loaded only when the main application is opened, as the helper does: a run
// without it never pays for the shell's libraries.
DWORD WINAPI OpenMainApplication(void*) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH - 12);
  if (length && length < MAX_PATH - 12) {
    lstrcatW(path, L"\\shell32.dll");
    using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    const HMODULE shell = LoadLibraryW(path);
    const auto shellExecute =
        shell ? reinterpret_cast<ShellExecuteFn>(reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteW")))
              : nullptr;
    if (shellExecute) shellExecute(window, L"open", mainApplication, L"1", nullptr, SW_SHOW);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  PostMessageW(window, kLaunched, 0, 0);
  return 0;
}

void Relaunch() {
  KillTimer(window, kRelaunchTimer);
  const DWORD length = GetFullPathNameW(L"Gestao_Quorvenda.exe", MAX_PATH, mainApplication, nullptr);
  const DWORD attributes = length && length < MAX_PATH ? GetFileAttributesW(mainApplication) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(worker = CreateThread(nullptr, 0, OpenMainApplication, nullptr, 0, nullptr)))
    DestroyWindow(window);
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kIndicatorTimer) {
        shownFrame = nextFrame;
        nextFrame = (nextFrame + 1) % kFrameCount;
        indicatorBackground = background;
#ifndef FLOOR_KEEPS_FRAMES
        MakeFrames();
#endif
        InvalidateRect(hwnd, &kIndicator, FALSE);
      } else if (wparam == kBlinkTimer) {
        background = 1 - background;
        InvalidateRect(hwnd, nullptr, FALSE);
      } else if (wparam == kFadeTimer) {
        alpha = static_cast<BYTE>(alpha + kAlphaStep);
        SetLayeredWindowAttributes(hwnd, 0, alpha, LWA_ALPHA);
        if (alpha == 255) KillTimer(hwnd, kFadeTimer);
      } else if (wparam == kRelaunchTimer) {
        Relaunch();
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (const HDC hdc = BeginPaint(hwnd, &paint)) Paint(hdc, paint.rcPaint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
    case kLaunched:
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  OleInitialize(nullptr);  // as the helper's application object does, first of all
  WNDCLASSW windowClass{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassW(&windowClass)) return 1;
  window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_APPWINDOW, kClassName, L"FrmPrincipal", WS_POPUP,
                           (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2, (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2,
                           kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  // Made before the fonts and the first frame, as the helper makes its form before its panels: the
  // benchmark's probe reads the first opacity from the window while it is still hidden.
  SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA);
  SetWindowRgn(window, CreateEllipticRgn(0, 0, kDisc, kDisc), FALSE);  // the window owns the region
  for (int index = 0; index < 2; ++index) {
    fonts[index] = CreateFontW(kCaptions[index].height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               L"Times New Roman");
  }
  MakeFrames();

  // The helper's order: the indicator's, the blink's and the fade's timers with the window,
  // the relaunch's as it is shown.
  if (!SetTimer(window, kIndicatorTimer, 100, nullptr) || !SetTimer(window, kBlinkTimer, 600, nullptr) ||
      !SetTimer(window, kFadeTimer, 30, nullptr) || !SetTimer(window, kRelaunchTimer, 5000, nullptr))
    return 1;
  ShowWindow(window, SW_SHOWNORMAL);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  // A double-click while the shell call is in flight: the process ends when it returns.
  if (worker) WaitForSingleObject(worker, 3000);
  return 0;
}
