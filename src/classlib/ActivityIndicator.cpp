#include "ActivityIndicator.h"

#include <algorithm>
#include <vector>

#include "RotatingSector.h"
#include "SystemCalls.h"

namespace ClassLib {

namespace {

// A 32-bit top-down DIB of width x height pixels; its pixels in *pixels.
ScopedGdiObj<HBITMAP> CreateDib(int width, int height, DWORD** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedGdiObj<HBITMAP> bitmap(SystemCalls().CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  *pixels = static_cast<DWORD*>(bits);
  return bitmap;
}

// The coverage of each frame size met so far, used on the UI thread only: the costly part
// of the frames, taken once in the process (2 bytes a pixel of a frame).
std::vector<TRotatingSectorCoverage> madeCoverages;

const TRotatingSectorCoverage& CoverageOf(int size) {
  for (const auto& coverage : madeCoverages)
    if (coverage.Size() == size) return coverage;
  return madeCoverages.emplace_back(size);
}

}  // namespace

// One frame of size pixels, premultiplied, in a DC of its own, ready to be blended: the
// indicator keeps this one alone (16 KiB at 96 DPI), not each frame's looks on each colour.
struct TActivityIndicator::TFrame {
  explicit TFrame(int ASize) : size(ASize), bitmap(CreateDib(ASize, ASize, &pixels)), select(dc, bitmap.get()) {}
  bool Made() const { return bitmap && dc; }
  int size;
  int written = -1;  // the frame the pixels hold, or -1
  DWORD* pixels = nullptr;
  ScopedGdiObj<HBITMAP> bitmap;
  ScopedMemDC dc{nullptr, SystemCalls().CreateCompatibleDC};
  ScopedSelectObject select;
};

ScopedGdiObj<HBITMAP> CreateRotatingSectorFrames(int size) {
  DWORD* pixels = nullptr;
  ScopedGdiObj<HBITMAP> bitmap = CreateDib(size * TActivityIndicator::FrameCount, size, &pixels);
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

TActivityIndicator::~TActivityIndicator() = default;

void TActivityIndicator::Tick() {
  shownFrame_ = frameIndex_;
  frameIndex_ = (frameIndex_ + 1) % FrameCount;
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

const TActivityIndicator::TFrame* TActivityIndicator::ShownFrame(int size) {
  if (!frame_ || frame_->size != size) {
    frame_.reset();  // another size's frame goes first: two are never kept
    auto made = std::make_unique<TFrame>(size);
    if (!made->Made()) return nullptr;
    frame_ = std::move(made);
  }
  if (frame_->written != shownFrame_) {
    GdiFlush();  // the last blend from these pixels is done before they change
    CoverageOf(size).WriteFrame(shownFrame_, frame_->pixels, size);
    frame_->written = shownFrame_;
  }
  return frame_.get();
}

void TActivityIndicator::Paint(HDC hdc) {
  const int size = ScaledFrameSize();
  // The frame first: the colour and the blend then reach the screen together.
  const TFrame* frame = ShownFrame(size);
  RECT client;
  GetClientRect(Handle(), &client);
  FillSolid(hdc, client, ColorToRGB(Parent->BackgroundColor()));
  if (!frame) return;
  // Scaled edges can make the square a pixel narrower than the indicator one way: centred.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  SystemCalls().AlphaBlend(hdc, (client.right - size) / 2, (client.bottom - size) / 2, size, size, frame->dc, 0, 0,
                           size, size, blend);
}

}  // namespace ClassLib
