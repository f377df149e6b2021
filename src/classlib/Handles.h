// RAII owners for the Windows handles the library uses: nothing is freed by hand.
// One naming scheme: Scoped<what> owns a <what> and gives it back to the system when
// its owner's scope ends (the movable ones may be handed on with std::move).
#pragma once
#include <windows.h>

#include <utility>

namespace ClassLib {

// The owner template; each Traits says what "no handle" is and how to free one.
template <class Traits>
class ScopedOwner {
 public:
  using Type = typename Traits::Type;
  ScopedOwner() = default;
  explicit ScopedOwner(Type handle) : handle_(handle) {}
  ScopedOwner(ScopedOwner&& other) noexcept : handle_(other.release()) {}
  ScopedOwner& operator=(ScopedOwner&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedOwner(const ScopedOwner&) = delete;
  ScopedOwner& operator=(const ScopedOwner&) = delete;
  ~ScopedOwner() { reset(); }

  Type get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Invalid(); }
  Type release() { return std::exchange(handle_, Traits::Invalid()); }
  void reset(Type handle = Traits::Invalid()) {
    if (handle_ != Traits::Invalid()) Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::Invalid();
};

struct KernelHandleTraits {  // CreateEvent, CreateThread, OpenProcess...
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { CloseHandle(h); }
};
struct FileHandleTraits {  // CreateFile reports failure as INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Free(Type h) { CloseHandle(h); }
};
struct WindowTraits {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { DestroyWindow(h); }
};
struct FindHandleTraits {  // FindFirstFile reports failure as INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Free(Type h) { FindClose(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { RegCloseKey(h); }
};
template <class T>
struct GdiObjectTraits {
  using Type = T;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { DeleteObject(h); }
};

using ScopedHandle = ScopedOwner<KernelHandleTraits>;
using ScopedFileHandle = ScopedOwner<FileHandleTraits>;
using ScopedFindHandle = ScopedOwner<FindHandleTraits>;
using ScopedRegKey = ScopedOwner<RegKeyTraits>;
using ScopedWindow = ScopedOwner<WindowTraits>;
template <class T>
using ScopedGdiObj = ScopedOwner<GdiObjectTraits<T>>;

// GetDC / ReleaseDC for the life of a scope. The functions that make a DC or begin a paint
// can be given, so that the library can make them through its table of system calls.
class ScopedGetDC {
 public:
  explicit ScopedGetDC(HWND hwnd) : hwnd_(hwnd), hdc_(GetDC(hwnd)) {}
  ScopedGetDC(HWND hwnd, DWORD flags, HDC(WINAPI* getDCEx)(HWND, HRGN, DWORD) = GetDCEx)
      : hwnd_(hwnd), hdc_(getDCEx(hwnd, nullptr, flags)) {}
  ~ScopedGetDC() {
    if (hdc_) ReleaseDC(hwnd_, hdc_);
  }
  ScopedGetDC(const ScopedGetDC&) = delete;
  ScopedGetDC& operator=(const ScopedGetDC&) = delete;
  operator HDC() const { return hdc_; }

 private:
  HWND hwnd_;
  HDC hdc_;
};

// A memory DC, deleted with its scope.
class ScopedMemDC {
 public:
  explicit ScopedMemDC(HDC compatibleWith, HDC(WINAPI* createCompatibleDC)(HDC) = CreateCompatibleDC)
      : hdc_(createCompatibleDC(compatibleWith)) {}
  ~ScopedMemDC() {
    if (hdc_) DeleteDC(hdc_);
  }
  ScopedMemDC(const ScopedMemDC&) = delete;
  ScopedMemDC& operator=(const ScopedMemDC&) = delete;
  operator HDC() const { return hdc_; }

 private:
  HDC hdc_;
};

// SelectObject that puts the previous object back when the scope ends.
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC hdc, HGDIOBJ object) : hdc_(hdc), previous_(SelectObject(hdc, object)) {}
  ~ScopedSelectObject() {
    if (previous_ && previous_ != HGDI_ERROR) SelectObject(hdc_, previous_);
  }
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

 private:
  HDC hdc_;
  HGDIOBJ previous_;
};

// BeginPaint / EndPaint around a WM_PAINT handler.
class ScopedPaint {
 public:
  explicit ScopedPaint(HWND hwnd, HDC(WINAPI* beginPaint)(HWND, LPPAINTSTRUCT) = BeginPaint) : hwnd_(hwnd) {
    beginPaint(hwnd_, &ps_);
  }
  ~ScopedPaint() { EndPaint(hwnd_, &ps_); }
  ScopedPaint(const ScopedPaint&) = delete;
  ScopedPaint& operator=(const ScopedPaint&) = delete;
  operator HDC() const { return ps_.hdc; }

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
};

// SRWLOCK held for a scope (Vista and later, so fine for Windows 7).
class ScopedExclusiveLock {
 public:
  explicit ScopedExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ScopedExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ScopedExclusiveLock(const ScopedExclusiveLock&) = delete;
  ScopedExclusiveLock& operator=(const ScopedExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace ClassLib
