// Size tricks: replacements for parts of the C++ run time that would otherwise
// double the size of this small program. Only the program links this file; the
// tests keep the run time's own versions.
//  - The raisers of container and allocation errors (std::__throw_*): the run
//    time's versions sit in one object together with every standard error class
//    and their narrow-string machinery; these raise the same kinds of error
//    without it (i686: about 85 KB less).
//  - The terminate handler (__gnu_cxx::__verbose_terminate_handler): every error
//    is caught where it arises (handlers, thread bodies, the program's entry), so
//    the run time's report of an uncaught one is never needed; replacing it keeps
//    its name demangler out (i686: about 75 KB less).
// With both, the i686 program is about 156 KB; without either, about 310 KB.
#include <cstdlib>
#include <new>

#include "SysUtils.h"

namespace {
[[noreturn]] void Raise(const char* what) {
  std::wstring message;
  for (const char* c = what; c && *c; ++c) message += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  throw ClassLib::Exception(message);
}
}  // namespace

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char* what) { Raise(what); }
void __throw_logic_error(const char* what) { Raise(what); }
void __throw_out_of_range_fmt(const char* format, ...) { Raise(format); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
