#include "files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "text.h"
#include "Handles.h"

namespace e2e {

[[noreturn]] static void fail(const std::wstring& what) {
  throw std::runtime_error(narrow(what) + " failed, error " + std::to_string(GetLastError()));
}

static void delete_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (search) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD attributes = entry.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT && attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());  // a link: never delete what it points to
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        delete_tree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search.get(), &entry));
  }
  RemoveDirectoryW(folder.c_str());
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> serial{0};
  wchar_t temp[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, temp)) fail(L"GetTempPathW");
  path_ = std::wstring(temp) + L"reiniciar-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++serial);
  delete_tree(path_);  // left over from a run that was killed
  if (!CreateDirectoryW(path_.c_str(), nullptr)) fail(L"CreateDirectoryW " + path_);
}

TempFolder::~TempFolder() { delete_tree(path_); }

std::wstring TempFolder::make_folder(std::wstring_view name) const {
  std::wstring folder = path_ + L"\\" + std::wstring(name);
  if (!CreateDirectoryW(folder.c_str(), nullptr)) fail(L"CreateDirectoryW " + folder);
  return folder;
}

void copy_file(const std::wstring& from, const std::wstring& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) fail(L"CopyFileW " + from + L" -> " + to);
}

void write_file(const std::wstring& path, std::string_view content) {
  auto file = ClassLib::ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr))
    fail(L"writing " + path);
}

static void list_tree(const std::wstring& folder, const std::wstring& below, std::vector<std::wstring>& lines) {
  WIN32_FIND_DATAW entry;
  const ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const ULONGLONG size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    const ULONGLONG written =
        (static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime;
    lines.push_back(below + name + L" " + std::to_wstring(size) + L" " + std::to_wstring(written));
    const DWORD attributes = entry.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      list_tree(folder + L"\\" + name, below + name + L"\\", lines);
  } while (FindNextFileW(search.get(), &entry));
}

std::vector<std::wstring> tree_listing(const std::wstring& folder) {
  std::vector<std::wstring> lines;
  list_tree(folder, L"", lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace e2e
