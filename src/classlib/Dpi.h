// Display resolution. Lengths are designed at 96 DPI and scaled once for the display.
#pragma once
#include <windows.h>

namespace ClassLib {

inline constexpr UINT DesignDpi = 96;

// Effective DPI of the monitor holding (or nearest to) point. Where this Windows has
// no per-monitor DPI (before 8.1; the query answers E_NOTIMPL) the system DPI; where it
// has one but the query fails, 0, which scales nothing.
UINT DpiOfMonitorAt(POINT point);

// The DPI that lengths are scaled for: DesignDpi when dpi is unreadable or below 30.
UINT EffectiveScalingDpi(UINT dpi);

// A design length at dpi, rounded to the nearest pixel, halves away from zero.
int ScaleDesignLength(int length, UINT dpi);

// A design rectangle at dpi: edges are scaled, so width and height are the
// differences of the scaled edges.
RECT ScaleDesignRect(int left, int top, int width, int height, UINT dpi);

}  // namespace ClassLib
