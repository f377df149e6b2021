// An animated ring of eight sectors, one of them dark, turning clockwise.
#pragma once
#include "Controls.h"
#include "Timer.h"

namespace ClassLib {

enum class TActivityIndicatorType { aitRotatingSector };
enum class TActivityIndicatorSize { aisXLarge };  // 64 x 64 frames
enum class TActivityIndicatorColor { aicBlack };

// IndicatorType, IndicatorSize and IndicatorColor are kept as the record of the
// form as it was designed; nothing reads them: there is one kind of indicator, the
// black rotating ring of 64-pixel frames drawn here.
struct TActivityIndicatorDesc {
  TActivityIndicatorType IndicatorType = TActivityIndicatorType::aitRotatingSector;
  TActivityIndicatorSize IndicatorSize = TActivityIndicatorSize::aisXLarge;
  TActivityIndicatorColor IndicatorColor = TActivityIndicatorColor::aicBlack;
  UINT FrameDelay = 50;
  bool Animate = false;
};

// Each tick of its own timer draws the current frame over the parent's current
// colour at the top-left of its square, then moves on to the next frame. Frames
// are device pixels and are not scaled with the layout.
class TActivityIndicator : public TWinControl {
 public:
  static constexpr int FrameSize = 64;
  static constexpr int FrameCount = 8;

  TActivityIndicator(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc,
                     const TActivityIndicatorDesc& indicator, UINT dpi);
  void Paint(HDC hdc) override;
  int FrameIndex() const { return frameIndex_; }

 private:
  void Tick();

  TTimer* frameTimer_;
  int frameIndex_ = 0;  // the frame the next tick draws
  int shownFrame_ = 0;  // the frame on screen
};

// The eight frames side by side in one premultiplied 32-bit top-down DIB
// (FrameCount * FrameSize wide): black ring sectors at opacity 62, the sector of
// frame k at 217, counted clockwise from 12 o'clock.
ScopedGdiObj<HBITMAP> CreateRotatingSectorFrames();

}  // namespace ClassLib
