// Text and path conversions between the test programs and the Linux side.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view text);  // to UTF-8

// CMake hands us Linux paths; Wine shows the Linux root as drive Z:.
std::wstring windows_path(std::wstring path);

// Whether two paths name the same file or folder ("a\b\" and "a\b" do); without case, as
// Windows compares.
bool same_path(std::wstring_view a, std::wstring_view b);

}  // namespace e2e
