// The pixels of the activity indicator's rotating ring, with nothing of the class library
// around them.
#pragma once
#include <windows.h>

namespace ClassLib {

inline constexpr int kRotatingSectorDesignSize = 64;  // the design frame, at 96 DPI (aisXLarge)
inline constexpr int kRotatingSectorFrameCount = 8;

// Writes the eight frames of size x size pixels side by side into pixels, a premultiplied
// 32-bit top-down image kRotatingSectorFrameCount * size wide, cleared beforehand: a ring of
// black sectors at opacity 62, the sector of frame k at 217, counted clockwise from 12
// o'clock. The ring's proportions are those of the design frame at every size.
void DrawRotatingSectorFrames(DWORD* pixels, int size);

}  // namespace ClassLib
