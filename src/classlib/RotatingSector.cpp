#include "RotatingSector.h"

#include <cmath>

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
constexpr double kSectorAngle = 2 * kPi / kRotatingSectorFrameCount;

struct Ring {
  double inner, outer, gap;
};

// The sector under (dx, dy) from the centre, or -1 between sectors and outside the ring.
int SectorAt(const Ring& ring, double dx, double dy) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r < ring.inner || r > ring.outer) return -1;
  double angle = std::atan2(dx, -dy);  // clockwise from 12 o'clock
  if (angle < 0) angle += 2 * kPi;
  const int sector = static_cast<int>(angle / kSectorAngle) % kRotatingSectorFrameCount;
  const double fromEdge = std::fmin(angle - sector * kSectorAngle, (sector + 1) * kSectorAngle - angle);
  return fromEdge * r < ring.gap / 2 ? -1 : sector;
}

}  // namespace

// A quarter turn about the centre maps the ring, its sectors and the samples onto themselves,
// two sectors on: only the top-right quarter is sampled (the costly part, above all on a slow
// processor), and the other three are turns of it. For an odd size the one pixel left out is
// the centre, inside the ring's hole (above 1 pixel), and stays clear.
static_assert(kRotatingSectorFrameCount % 4 == 0);

TRotatingSectorCoverage::TRotatingSectorCoverage(int size)
    : size_(size),
      hits_(std::make_unique<BYTE[]>(static_cast<size_t>(size / 2) * (size - size / 2) * kRotatingSectorFrameCount)) {
  constexpr int count = kRotatingSectorFrameCount;
  const double scale = size / static_cast<double>(kRotatingSectorDesignSize);
  const Ring ring{kDesignInnerRadius * scale, kDesignOuterRadius * scale, kDesignGapWidth * scale};
  const int half = size / 2;
  BYTE* hits = hits_.get();
  for (int y = 0; y < half; ++y) {
    for (int x = half; x < size; ++x, hits += count) {
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double dx = x + (sx + 0.5) / kSamples - size / 2.0;
          const double dy = y + (sy + 0.5) / kSamples - size / 2.0;
          const int sector = SectorAt(ring, dx, dy);
          if (sector >= 0) ++hits[sector];
        }
      }
    }
  }
}

void TRotatingSectorCoverage::WriteFrame(int frame, DWORD* pixels, int stride) const {
  constexpr int frames = kRotatingSectorFrameCount;
  const int size = size_, half = size / 2;
  const BYTE* hits = hits_.get();
  for (int y = 0; y < half; ++y) {
    for (int x = half; x < size; ++x, hits += frames) {
      int samples = 0;
      for (int sector = 0; sector < frames; ++sector) samples += hits[sector];
      // The pixel and its turns by one, two and three quarters, clockwise: a quarter turn
      // shows the quarter's pixel of the frame two sectors back.
      const POINT turns[4] = {{x, y}, {size - 1 - y, x}, {size - 1 - x, size - 1 - y}, {y, size - 1 - x}};
      for (int turn = 0; turn < 4; ++turn) {
        const int dark = hits[(frame - turn * frames / 4 + frames) % frames];
        const int alpha = (samples * kLightAlpha + dark * (kDarkAlpha - kLightAlpha) + kSamples * kSamples / 2) /
                          (kSamples * kSamples);
        // Black premultiplied by its alpha is black: only the alpha byte is set.
        pixels[turns[turn].y * stride + turns[turn].x] = static_cast<DWORD>(alpha) << 24;
      }
    }
  }
}

void TRotatingSectorCoverage::WriteFrames(DWORD* pixels) const {
  for (int frame = 0; frame < kRotatingSectorFrameCount; ++frame)
    WriteFrame(frame, pixels + frame * size_, size_ * kRotatingSectorFrameCount);
}

void DrawRotatingSectorFrames(DWORD* pixels, int size) {
  TRotatingSectorCoverage(size).WriteFrames(pixels);
}

}  // namespace ClassLib
