/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page functions, turns Linux paths into
 * the Z: form Wine shows, and compares paths without case or trailing separators.
 */
#include "text.h"

#include <windows.h>

#include <algorithm>

namespace e2e {

std::wstring widen(std::string_view utf8) {
  // Empty input returns early, since a zero length from the size query would otherwise mean
  // failure.
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  // The first call measures, the second fills; the length is given, so no terminator is counted.
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                      length);
  return text;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::wstring windows_path(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // "/tmp/x" becomes "\tmp\x" and then "Z:\tmp\x"; a relative path gets no drive.
  if (path.starts_with(L'\\')) path.insert(0, L"Z:");
  return path;
}

static std::wstring_view without_trailing_separator(std::wstring_view path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  return path;
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  a = without_trailing_separator(a);
  b = without_trailing_separator(b);
  // TRUE makes the comparison ignore case.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace e2e
