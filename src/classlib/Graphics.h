// Colours and fonts as stored form descriptions give them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "Handles.h"
#include "SystemCalls.h"

namespace ClassLib {

// A colour: from 0 up, blue * 65536 + green * 256 + red; negative with FF in the
// top byte, the system colour whose index is in the low byte.
using TColor = std::int32_t;

inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSkyBlue = 0xF0CAA6;  // red 166, green 202, blue 240
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000000u | COLOR_WINDOWTEXT);
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF000000u | COLOR_BTNFACE);

// The RGB value to draw with: system colours are looked up now.
inline COLORREF ColorToRGB(TColor color) {
  if (color < 0) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color);
}

// Fills rect with one colour; false when it could not be filled.
inline bool FillSolid(HDC hdc, const RECT& rect, COLORREF color) {
  ScopedGdiObj<HBRUSH> brush(SystemCalls().CreateSolidBrush(color));
  return brush && FillRect(hdc, &rect, brush.get());
}

struct TFontDesc {
  const wchar_t* Name;
  int Height;  // negative: character height in pixels at 96 DPI
  TColor Color;
  bool Bold;
  BYTE Charset = DEFAULT_CHARSET;
};

inline ScopedGdiObj<HFONT> CreateFontFor(const TFontDesc& font, int height) {
  return ScopedGdiObj<HFONT>(SystemCalls().CreateFontW(height, 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                                                       FALSE, font.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.Name));
}

}  // namespace ClassLib
