#include "ActivityIndicator.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>

#include "SystemCalls.h"

namespace ClassLib {

namespace {

// The ring in the 64-pixel design frame; other frame sizes scale it.
constexpr double kDesignInnerRadius = 19.0;
constexpr double kDesignOuterRadius = 31.5;  // the ring just fits its frame
constexpr double kDesignGapWidth = 2.0;      // pixels of background between sectors
constexpr BYTE kLightAlpha = 62;
constexpr BYTE kDarkAlpha = 217;
constexpr int kSamples = 4;  // per axis: 16 samples a pixel smooth the edges

constexpr double kPi = 3.14159265358979323846;
constexpr double kSectorAngle = 2 * kPi / TActivityIndicator::FrameCount;

struct Ring {
  double inner, outer, gap;
};

// The sector under (dx, dy) from the centre, or -1 between sectors and outside the ring.
int SectorAt(const Ring& ring, double dx, double dy) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r < ring.inner || r > ring.outer) return -1;
  double angle = std::atan2(dx, -dy);  // clockwise from 12 o'clock
  if (angle < 0) angle += 2 * kPi;
  const int sector = static_cast<int>(angle / kSectorAngle) % TActivityIndicator::FrameCount;
  const double fromEdge = std::fmin(angle - sector * kSectorAngle, (sector + 1) * kSectorAngle - angle);
  return fromEdge * r < ring.gap / 2 ? -1 : sector;
}

// The frames of one size, kept selected in a memory DC of their own: making a DC for
// each tick's paint would cost more than the paint.
struct TFrames {
  explicit TFrames(int size) : size(size), bitmap(CreateRotatingSectorFrames(size)), select(dc, bitmap.get()) {}
  int size;
  ScopedGdiObj<HBITMAP> bitmap;
  ScopedMemDC dc{nullptr, SystemCalls().CreateCompatibleDC};
  ScopedSelectObject select;
};

// The frames of each size made so far (a size for each display scale the splash has met);
// used on the UI thread only.
std::vector<std::unique_ptr<TFrames>>& MadeFrames() {
  static std::vector<std::unique_ptr<TFrames>> frames;
  return frames;
}

// The frames of size pixels, made when first asked for; null, and not kept, when they
// cannot be made now: the next paint tries again.
const TFrames* FramesOfSize(int size) {
  auto& made = MadeFrames();
  for (const auto& frames : made)
    if (frames->size == size) return frames.get();
  auto frames = std::make_unique<TFrames>(size);
  if (!frames->bitmap || !frames->dc) return nullptr;
  made.push_back(std::move(frames));
  return made.back().get();
}

}  // namespace

ScopedGdiObj<HBITMAP> CreateRotatingSectorFrames(int size) {
  constexpr int count = TActivityIndicator::FrameCount;
  const double scale = size / static_cast<double>(TActivityIndicator::FrameSize);
  const Ring ring{kDesignInnerRadius * scale, kDesignOuterRadius * scale, kDesignGapWidth * scale};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size * count;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedGdiObj<HBITMAP> bitmap(SystemCalls().CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) return bitmap;
  auto* pixels = static_cast<DWORD*>(bits);

  // Coverage of each sector per pixel, the same for every frame; only the dark sector moves.
  // A quarter turn about the centre maps the ring, its sectors and the samples onto
  // themselves, two sectors on: only the top-right quarter is sampled (the costly part,
  // above all on a slow processor), and the other three are turns of it. For an
  // odd size the one pixel left out is the centre, inside the ring's hole, and stays clear.
  static_assert(count % 4 == 0);
  for (int y = 0; y < size / 2; ++y) {
    for (int x = size / 2; x < size; ++x) {
      int hits[count] = {};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double dx = x + (sx + 0.5) / kSamples - size / 2.0;
          const double dy = y + (sy + 0.5) / kSamples - size / 2.0;
          const int sector = SectorAt(ring, dx, dy);
          if (sector >= 0) ++hits[sector];
        }
      }
      // The pixel and its turns by one, two and three quarters, clockwise.
      const POINT turns[4] = {{x, y}, {size - 1 - y, x}, {size - 1 - x, size - 1 - y}, {y, size - 1 - x}};
      for (int frame = 0; frame < count; ++frame) {
        int alpha = 0;
        for (int sector = 0; sector < count; ++sector) {
          alpha += hits[sector] * (sector == frame ? kDarkAlpha : kLightAlpha);
        }
        alpha = (alpha + kSamples * kSamples / 2) / (kSamples * kSamples);
        // Black premultiplied by its alpha is black: only the alpha byte is set.
        for (int turn = 0; turn < 4; ++turn) {
          const int turnedFrame = (frame + turn * count / 4) % count;
          pixels[turns[turn].y * size * count + turnedFrame * size + turns[turn].x] = static_cast<DWORD>(alpha) << 24;
        }
      }
    }
  }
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

void TActivityIndicator::Tick() {
  shownFrame_ = frameIndex_;
  frameIndex_ = (frameIndex_ + 1) % FrameCount;
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

void TActivityIndicator::ApplyDpi(UINT dpi) {
  TWinControl::ApplyDpi(dpi);
  SystemCalls().InvalidateRect(Handle(), nullptr, FALSE);
}

std::size_t TActivityIndicator::FrameSizesMade() { return MadeFrames().size(); }

int TActivityIndicator::ScaledFrameSize() const {
  const RECT r = BoundsRect();
  return std::min(r.right - r.left, r.bottom - r.top);
}

void TActivityIndicator::Paint(HDC hdc) {
  const int size = ScaledFrameSize();
  const TFrames* frames = FramesOfSize(size);
  RECT client;
  GetClientRect(Handle(), &client);
  ScopedGdiObj<HBRUSH> background(SystemCalls().CreateSolidBrush(ColorToRGB(Parent->BackgroundColor())));
  FillRect(hdc, &client, background.get());
  // Centred; scaled edges can make the square a pixel wider than high or the other way.
  const int left = (client.right - size) / 2, top = (client.bottom - size) / 2;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (frames) {
    SystemCalls().AlphaBlend(hdc, left, top, size, size, frames->dc, shownFrame_ * size, 0, size, size, blend);
  }
}

}  // namespace ClassLib
