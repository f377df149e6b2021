#include "ActivityIndicator.h"

#include <algorithm>
#include <vector>
#include <memory>

#include "RotatingSector.h"
#include "SystemCalls.h"

namespace ClassLib {

namespace {

// A 32-bit top-down DIB for eight frames of size pixels side by side; its pixels in *pixels.
ScopedGdiObj<HBITMAP> CreateFrameStrip(int size, DWORD** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size * TActivityIndicator::FrameCount;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedGdiObj<HBITMAP> bitmap(SystemCalls().CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (pixels) *pixels = static_cast<DWORD*>(bits);
  return bitmap;
}

// The frames themselves, premultiplied, as against their looks on a background.
constexpr COLORREF kNoBackground = CLR_INVALID;

// Eight frames of one size side by side, kept selected in a memory DC of their own: making
// a DC for each tick's paint would cost more than the paint. Either the frames themselves
// or their looks on one background colour, blended once so that a tick only copies.
struct TStrip {
  TStrip(int size, COLORREF background, ScopedGdiObj<HBITMAP> made)
      : size(size), background(background), bitmap(std::move(made)), select(dc, bitmap.get()) {}
  int size;
  COLORREF background;
  ScopedGdiObj<HBITMAP> bitmap;
  ScopedMemDC dc{nullptr, SystemCalls().CreateCompatibleDC};
  ScopedSelectObject select;
};

// The strips made so far: for each display scale the splash has met, the frames and their
// looks on each colour it has shown behind them; used on the UI thread only.
std::vector<std::unique_ptr<TStrip>>& MadeStrips() {
  static std::vector<std::unique_ptr<TStrip>> strips;
  return strips;
}

const TStrip* FindStrip(int size, COLORREF background) {
  for (const auto& strip : MadeStrips())
    if (strip->size == size && strip->background == background) return strip.get();
  return nullptr;
}

// A strip that could not be made is not kept: the next paint tries again.
const TStrip* Keep(std::unique_ptr<TStrip> strip) {
  if (!strip->bitmap || !strip->dc) return nullptr;
  MadeStrips().push_back(std::move(strip));
  return MadeStrips().back().get();
}

// The frames of size pixels, made when first asked for; null when they cannot be made now.
const TStrip* FramesOfSize(int size) {
  if (const TStrip* frames = FindStrip(size, kNoBackground)) return frames;
  return Keep(std::make_unique<TStrip>(size, kNoBackground, CreateRotatingSectorFrames(size)));
}

// The frames of size pixels blended onto background, made when first asked for; null when
// they cannot be made now.
const TStrip* LooksOn(COLORREF background, int size) {
  if (const TStrip* looks = FindStrip(size, background)) return looks;
  const TStrip* frames = FramesOfSize(size);
  if (!frames) return nullptr;
  auto looks = std::make_unique<TStrip>(size, background, CreateFrameStrip(size, nullptr));
  if (!looks->bitmap || !looks->dc) return nullptr;
  const int width = size * TActivityIndicator::FrameCount;
  // Kept unfilled, the new bitmap's black would show behind the frames on this colour for good.
  if (!FillSolid(looks->dc, RECT{0, 0, width, size}, background)) return nullptr;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!SystemCalls().AlphaBlend(looks->dc, 0, 0, width, size, frames->dc, 0, 0, width, size, blend)) return nullptr;
  return Keep(std::move(looks));
}

}  // namespace

ScopedGdiObj<HBITMAP> CreateRotatingSectorFrames(int size) {
  DWORD* pixels = nullptr;
  ScopedGdiObj<HBITMAP> bitmap = CreateFrameStrip(size, &pixels);
  if (bitmap) DrawRotatingSectorFrames(pixels, size);
  return bitmap;
}

TActivityIndicator::TActivityIndicator(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc,
                                       const TActivityIndicatorDesc& indicator, UINT dpi)
    : TWinControl(AOwner, AParent, desc, dpi),
      frameTimer_(InsertComponent(std::make_unique<TTimer>(this))) {
  CreateChildWindow(L"TActivityIndicator", L"");
  frameTimer_->SetEnabled(indicator.Animate);
  frameTimer_->SetInterval(indicator.FrameDelay);
  frameTimer_->SetOnTimer([this](TObject*) { Tick(); });
}

// The looks on the parent's colour are made here, at a tick, and not in a paint: then they
// are made at one place in the program whichever way the paint comes (a tick, or the whole
// window shown or uncovered).
void TActivityIndicator::Tick() {
  shownFrame_ = frameIndex_;
  frameIndex_ = (frameIndex_ + 1) % FrameCount;
  LooksOn(ColorToRGB(Parent->BackgroundColor()), ScaledFrameSize());
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

void TActivityIndicator::ApplyDpi(UINT dpi) {
  TWinControl::ApplyDpi(dpi);
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

std::size_t TActivityIndicator::FrameSizesMade() {
  return static_cast<std::size_t>(std::count_if(MadeStrips().begin(), MadeStrips().end(),
                                                [](const auto& strip) { return strip->background == kNoBackground; }));
}

int TActivityIndicator::ScaledFrameSize() const {
  const RECT r = BoundsRect();
  return std::min(r.right - r.left, r.bottom - r.top);
}

void TActivityIndicator::Paint(HDC hdc) {
  const int size = ScaledFrameSize();
  const COLORREF background = ColorToRGB(Parent->BackgroundColor());
  const TStrip* looks = FindStrip(size, background);
  RECT client;
  GetClientRect(Handle(), &client);
  // Scaled edges can make the square a pixel narrower than the indicator one way.
  if (!looks || client.right != size || client.bottom != size) FillSolid(hdc, client, background);
  const int left = (client.right - size) / 2, top = (client.bottom - size) / 2;  // centred
  if (looks) {
    SystemCalls().BitBlt(hdc, left, top, size, size, looks->dc, shownFrame_ * size, 0, SRCCOPY);
  } else if (const TStrip* frames = FramesOfSize(size)) {
    // Before the first tick on this colour (the first picture, a new DPI): the same pixels
    // blended here.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SystemCalls().AlphaBlend(hdc, left, top, size, size, frames->dc, shownFrame_ * size, 0, size, size, blend);
  }
}

}  // namespace ClassLib
