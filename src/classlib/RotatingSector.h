// The pixels of the activity indicator's rotating ring, with nothing of the class library
// around them.
#pragma once
#include <windows.h>

#include <memory>

namespace ClassLib {

inline constexpr int kRotatingSectorDesignSize = 64;  // the design frame, at 96 DPI (aisXLarge)
inline constexpr int kRotatingSectorFrameCount = 8;

// How much of each sector covers each pixel of a frame of size x size pixels: the costly
// part of the frames (sixteen samples a pixel), taken once; the frames are written from it.
// It takes 2 bytes a pixel of a frame where the eight frames take 32.
class TRotatingSectorCoverage {
 public:
  explicit TRotatingSectorCoverage(int size);
  int Size() const { return size_; }
  // Writes frame `frame` of the eight into pixels, a premultiplied 32-bit top-down image whose
  // rows are stride pixels apart, every pixel of its size x size square but the centre of an
  // odd size, which stays as it was (clear): a ring of black sectors at opacity 62, the sector
  // of frame k at 217, counted clockwise from 12 o'clock.
  void WriteFrame(int frame, DWORD* pixels, int stride) const;
  // The eight frames side by side into pixels, kRotatingSectorFrameCount * size wide.
  void WriteFrames(DWORD* pixels) const;

 private:
  int size_;
  std::unique_ptr<BYTE[]> hits_;  // of the top-right quarter: per pixel, the samples in each sector
};

// The eight frames of size pixels into pixels, as WriteFrames does. The ring's proportions
// are those of the design frame at every size.
void DrawRotatingSectorFrames(DWORD* pixels, int size);

}  // namespace ClassLib
