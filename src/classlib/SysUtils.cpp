#include "SysUtils.h"

#include <new>

#include "Handles.h"
#include "SystemCalls.h"

namespace ClassLib {

std::wstring SysErrorMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

std::wstring ExceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message;
  } catch (const std::bad_alloc&) {
    return L"Out of memory";  // its own text names the run time's class, which says nothing to a user
  } catch (const std::exception& e) {
    const std::string narrow = e.what();
    return std::wstring(narrow.begin(), narrow.end());
  } catch (...) {
    return L"Unknown error";
  }
}

std::wstring ExpandFileName(const std::wstring& FileName) {
  const DWORD size = SystemCalls().GetFullPathNameW(FileName.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = SystemCalls().GetFullPathNameW(FileName.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

namespace {

struct SeamFindHandleTraits : FindHandleTraits {  // closed through the same table that opened it
  static void Free(Type h) { SystemCalls().FindClose(h); }
};

bool IsDirectory(DWORD attributes) { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

// The attributes could not be read for another reason than "not there" (access
// denied, for one): ask the directory listing instead.
bool ExistsInDirectoryListing(const std::wstring& name) {
  WIN32_FIND_DATAW entry{};
  ScopedOwner<SeamFindHandleTraits> search(SystemCalls().FindFirstFileW(name.c_str(), &entry));
  return search && !IsDirectory(entry.dwFileAttributes);
}

// A link to a file: present when the target opens, or is merely in use by someone else.
bool LinkTargetReachable(const std::wstring& name) {
  ScopedFileHandle file(SystemCalls().CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                               nullptr));
  return file || GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

bool FileExists(const std::wstring& FileName, bool FollowLink) {
  const DWORD attributes = SystemCalls().GetFileAttributesW(FileName.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return false;
    return ExistsInDirectoryListing(FileName);
  }
  if (FollowLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return !IsDirectory(attributes) && LinkTargetReachable(FileName);
  }
  return !IsDirectory(attributes);
}

}  // namespace ClassLib
