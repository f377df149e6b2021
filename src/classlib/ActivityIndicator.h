// An animated ring of eight sectors, one of them dark, turning clockwise.
#pragma once
#include <cstddef>
#include <memory>

#include "Controls.h"
#include "RotatingSector.h"
#include "Timer.h"

namespace ClassLib {

enum class TActivityIndicatorType { aitRotatingSector };
enum class TActivityIndicatorSize { aisXLarge };  // 64 x 64 frames at 96 DPI
enum class TActivityIndicatorColor { aicBlack };

// IndicatorType, IndicatorSize and IndicatorColor are kept as the record of the
// form as it was designed; nothing reads them: there is one kind of indicator, the
// black rotating ring drawn here, in frames of 64 pixels at 96 DPI.
struct TActivityIndicatorDesc {
  TActivityIndicatorType IndicatorType = TActivityIndicatorType::aitRotatingSector;
  TActivityIndicatorSize IndicatorSize = TActivityIndicatorSize::aisXLarge;
  TActivityIndicatorColor IndicatorColor = TActivityIndicatorColor::aicBlack;
  UINT FrameDelay = 50;
  bool Animate = false;
};

// Each tick of its own timer moves on to the next frame and invalidates the indicator,
// whose paint then blends that frame onto the parent's current colour. The frames fill the
// indicator's square at the current DPI. The frames' coverage of each size is taken once in
// the process, when first drawn; from it, a paint writes the frame it shows, premultiplied,
// into the one frame the indicator keeps, unless that frame holds it already. What cannot be
// made is not kept: the paint shows the colour alone, and the next paint tries again.
class TActivityIndicator : public TWinControl {
 public:
  static constexpr int FrameSize = kRotatingSectorDesignSize;  // at 96 DPI (aisXLarge)
  static constexpr int FrameCount = kRotatingSectorFrameCount;

  TActivityIndicator(TComponent* AOwner, TWinControl* AParent, const TControlDesc& desc,
                     const TActivityIndicatorDesc& indicator, UINT dpi);
  ~TActivityIndicator() override;
  void ApplyDpi(UINT dpi) override;
  void Paint(HDC hdc) override;
  int FrameIndex() const { return frameIndex_; }
  // The side of the frames drawn now: the indicator's square.
  int ScaledFrameSize() const;
  // How many frame sizes this process has taken the coverage of so far.
  static std::size_t FrameSizesMade();

 private:
  struct TFrame;
  void Tick();
  // The shown frame of size pixels, written when it is not there yet; null when it cannot be
  // made now.
  const TFrame* ShownFrame(int size);

  TTimer* frameTimer_;
  int frameIndex_ = 0;  // the frame the next tick draws
  int shownFrame_ = 0;  // the frame on screen
  std::unique_ptr<TFrame> frame_;
};

// The eight frames of size x size pixels side by side in one premultiplied 32-bit
// top-down DIB (FrameCount * size wide): a ring of black sectors at opacity 62, the
// sector of frame k at 217, counted clockwise from 12 o'clock. The ring's
// proportions are those of the 64-pixel design frame at every size.
ScopedGdiObj<HBITMAP> CreateRotatingSectorFrames(int size);

}  // namespace ClassLib
