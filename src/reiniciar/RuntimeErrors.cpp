// The C++ run time raises its container and allocation errors through these
// functions. Its own versions sit in one object together with every standard
// error class and their narrow-string machinery, which would nearly double the
// size of this small program; these raise the same kinds of error without it.
// Only the program links this file: the tests keep the run time's versions.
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
