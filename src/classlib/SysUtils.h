// Errors and file tests, as the rest of the library and the program use them.
#pragma once
#include <windows.h>

#include <exception>
#include <string>

namespace ClassLib {

// Base of every error the library raises; Message is what the error box shows.
class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return "ClassLib::Exception"; }
  std::wstring Message;
};

class EOutOfResources : public Exception {  // e.g. no system timer left
  using Exception::Exception;
};
class EReadError : public Exception {  // a stored form description could not be applied
  using Exception::Exception;
};
class EThread : public Exception {  // a thread could not be created or started
  using Exception::Exception;
};

inline constexpr const wchar_t* SNoTimers = L"Not enough timers available";

// The system's text for an error code, without the trailing line break.
std::wstring SysErrorMessage(DWORD error);

// The text an error box shows for whatever was thrown.
std::wstring ExceptionMessage(const std::exception_ptr& error);

// FileName made absolute against the current working directory; empty when the
// system cannot resolve it (never the name as given, which may be relative).
std::wstring ExpandFileName(const std::wstring& FileName);

// True when FileName names an existing file (not a directory). With FollowLink,
// a link counts only when its target is a file that can be reached.
bool FileExists(const std::wstring& FileName, bool FollowLink = true);

}  // namespace ClassLib
