#include "Dpi.h"

#include "Handles.h"
#include "SystemCalls.h"

namespace ClassLib {

namespace {

UINT SystemDpi() {
  ScopedGetDC screen(nullptr);
  return screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 0;
}

}  // namespace

UINT DpiOfMonitorAt(POINT point) {
  UINT x = 0, y = 0;
  const HRESULT result = SystemCalls().GetDpiForMonitor(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST),
                                                        MDT_EFFECTIVE_DPI, &x, &y);
  // Windows 8.1 and later; before, the system DPI is all there is.
  if (result == E_NOTIMPL) return SystemDpi();
  // A query that exists but fails says nothing about the monitor: scale nothing.
  if (FAILED(result)) return 0;
  return x;
}

UINT EffectiveScalingDpi(UINT dpi) { return dpi < 30 ? DesignDpi : dpi; }

int ScaleDesignLength(int length, UINT dpi) {
  if (dpi == DesignDpi) return length;
  // length * dpi / 96, halves away from zero, in integers: no float rounding surprises.
  const long long scaled2 = 2LL * length * static_cast<long long>(dpi);
  const long long half = length < 0 ? -static_cast<long long>(DesignDpi) : static_cast<long long>(DesignDpi);
  return static_cast<int>((scaled2 + half) / (2LL * DesignDpi));
}

RECT ScaleDesignRect(int left, int top, int width, int height, UINT dpi) {
  return RECT{ScaleDesignLength(left, dpi), ScaleDesignLength(top, dpi), ScaleDesignLength(left + width, dpi),
              ScaleDesignLength(top + height, dpi)};
}

}  // namespace ClassLib
