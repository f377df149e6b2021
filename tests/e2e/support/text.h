// Text and path conversions between the test programs and the Linux side.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view text);  // to UTF-8

// CMake hands us Linux paths; Wine shows the Linux root as drive Z:.
std::wstring windows_path(std::wstring path);

// "a\b\" and "a\b" name the same folder; compares without case, as Windows does.
bool same_folder(std::wstring_view a, std::wstring_view b);

}  // namespace e2e
