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

// Frames in a memory DC of their own, ready to be blended or copied.
struct TStrip {
  explicit TStrip(ScopedGdiObj<HBITMAP> made) : bitmap(std::move(made)), select(dc, bitmap.get()) {}
  bool Made() const { return bitmap && dc; }
  ScopedGdiObj<HBITMAP> bitmap;
  ScopedMemDC dc{nullptr, SystemCalls().CreateCompatibleDC};
  ScopedSelectObject select;
};

// What is kept for each display scale the indicators have met, used on the UI thread only: the
// coverage of the frames' pixels, and the eight frames' looks on each colour shown behind
// them, blended once so that a tick's paint only copies (a DC of its own each: making one for
// each tick's paint would cost more than the paint). The premultiplied frames themselves
// are made only for a blend and let go at once: kept, they would weigh as much as the looks
// on a colour.
struct TLooks {
  TLooks(int ASize, COLORREF ABackground, ScopedGdiObj<HBITMAP> made)
      : size(ASize), background(ABackground), strip(std::move(made)) {}
  int size;
  COLORREF background;
  TStrip strip;
};

std::vector<TRotatingSectorCoverage> madeCoverages;
std::vector<std::unique_ptr<TLooks>> madeLooks;

const TRotatingSectorCoverage& CoverageOf(int size) {
  for (const auto& coverage : madeCoverages)
    if (coverage.Size() == size) return coverage;
  return madeCoverages.emplace_back(size);
}

const TLooks* FindLooks(int size, COLORREF background) {
  for (const auto& looks : madeLooks)
    if (looks->size == size && looks->background == background) return looks.get();
  return nullptr;
}

// The frames of size pixels, premultiplied, in a DC of their own; the coverage of that size is
// taken once, after the bitmap could be made. What cannot be made comes back as null: the
// next paint or tick tries again.
std::unique_ptr<TStrip> MakeFrames(int size) {
  DWORD* pixels = nullptr;
  auto frames = std::make_unique<TStrip>(CreateFrameStrip(size, &pixels));
  if (!frames->Made()) return nullptr;
  CoverageOf(size).WriteFrames(pixels);
  return frames;
}

// The frames of size pixels blended onto background, made when first asked for; null when
// they cannot be made now.
const TLooks* LooksOn(COLORREF background, int size) {
  if (const TLooks* looks = FindLooks(size, background)) return looks;
  const int width = size * TActivityIndicator::FrameCount;
  const auto frames = MakeFrames(size);
  if (!frames) return nullptr;
  auto looks = std::make_unique<TLooks>(size, background, CreateFrameStrip(size, nullptr));
  if (!looks->strip.Made()) return nullptr;
  // Kept unfilled, the new bitmap's black would show behind the frames on this colour for good.
  if (!FillSolid(looks->strip.dc, RECT{0, 0, width, size}, background)) return nullptr;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!SystemCalls().AlphaBlend(looks->strip.dc, 0, 0, width, size, frames->dc, 0, 0, width, size, blend))
    return nullptr;
  madeLooks.push_back(std::move(looks));
  return madeLooks.back().get();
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

std::size_t TActivityIndicator::FrameSizesMade() { return madeCoverages.size(); }

int TActivityIndicator::ScaledFrameSize() const {
  const RECT r = BoundsRect();
  return std::min(r.right - r.left, r.bottom - r.top);
}

void TActivityIndicator::Paint(HDC hdc) {
  const int size = ScaledFrameSize();
  const COLORREF background = ColorToRGB(Parent->BackgroundColor());
  const TLooks* looks = FindLooks(size, background);
  RECT client;
  GetClientRect(Handle(), &client);
  // Scaled edges can make the square a pixel narrower than the indicator one way.
  if (!looks || client.right != size || client.bottom != size) FillSolid(hdc, client, background);
  const int left = (client.right - size) / 2, top = (client.bottom - size) / 2;  // centred
  if (looks) {
    SystemCalls().BitBlt(hdc, left, top, size, size, looks->strip.dc, shownFrame_ * size, 0, SRCCOPY);
    return;
  }
  // Before the first tick on this colour (the first picture, a new DPI): the same pixels,
  // the shown frame blended here.
  const auto frames = MakeFrames(size);
  if (!frames) return;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  SystemCalls().AlphaBlend(hdc, left, top, size, size, frames->dc, shownFrame_ * size, 0, size, size, blend);
}

}  // namespace ClassLib
