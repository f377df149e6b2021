/*
 * Makes and removes per-run temporary folders, copies and writes files, and lists folder trees so
 * that a test can tell what a program changed. FilesWatch first reduces its folders to roots that
 * do not nest. Its constructor then takes a baseline listing keyed by the full path in capitals.
 * changes() lists the roots again and compares the two listings, leaving out allowed files and the
 * time-only change of a folder that holds one that changed. Every walk skips "." and ".." and does
 * not descend into a folder that is a link.
 */
#include "files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

#include "text.h"
#include "Handles.h"

namespace e2e {

// Builds the message from `what` and GetLastError, so it must be called right after the failing
// call, before anything else can overwrite the last error.
[[noreturn]] static void fail(const std::wstring& what) {
  throw std::runtime_error(narrow(what) + " failed, error " + std::to_string(GetLastError()));
}

// Works depth first: the entries, then the folder itself. Every failure is ignored, so a file that
// cannot be deleted stays and keeps its folders. A folder that does not exist only makes
// FindFirstFileW and the final RemoveDirectoryW fail quietly.
static void delete_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (search) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD attributes = entry.dwFileAttributes;
      // This test must come before the plain folder branch, because a folder link has both bits.
      // RemoveDirectoryW then removes only the link.
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT && attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());  // a link: never delete what it points to
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        delete_tree(path);
      } else {
        // A read-only attribute would make DeleteFileW fail, so the attributes are cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search.get(), &entry));
  }
  RemoveDirectoryW(folder.c_str());
}

TempFolder::TempFolder() {
  // The process id plus a counter gives each TempFolder of this process its own name, such as
  // "reiniciar-e2e-4242-1" and then "-2". The counter is atomic, so folders made at the same time
  // on different threads still differ.
  static std::atomic<unsigned> serial{0};
  wchar_t temp[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, temp)) fail(L"GetTempPathW");
  // GetTempPathW returns the path with a trailing backslash, so the name is appended directly.
  path_ = std::wstring(temp) + L"reiniciar-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++serial);
  delete_tree(path_);  // left over from a run that was killed
  // Throws if the path still exists because delete_tree could not empty it, so a leftover folder
  // is not reused.
  if (!CreateDirectoryW(path_.c_str(), nullptr)) fail(L"CreateDirectoryW " + path_);
}

TempFolder::~TempFolder() { delete_tree(path_); }

std::wstring TempFolder::make_folder(std::wstring_view name) const {
  std::wstring folder = path_ + L"\\" + std::wstring(name);
  // Throws if `name` already exists or this folder has gone.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) fail(L"CreateDirectoryW " + folder);
  return folder;
}

void copy_file(const std::wstring& from, const std::wstring& to) {
  // FALSE lets the copy overwrite an existing destination.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) fail(L"CopyFileW " + from + L" -> " + to);
}

void write_file(const std::wstring& path, std::string_view content) {
  // CREATE_ALWAYS truncates an existing file, and a share mode of 0 keeps others from opening it
  // meanwhile. Empty content leaves an empty file.
  auto file = ClassLib::ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr))
    fail(L"writing " + path);
}

// `below` is the path relative to the top folder, so an entry reads like "sub\a.txt 12 <write
// time>". A folder that cannot be opened adds nothing.
static void list_tree(const std::wstring& folder, const std::wstring& below, std::vector<std::wstring>& lines) {
  WIN32_FIND_DATAW entry;
  const ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // The size and the write time are each joined from two 32-bit halves into one 64-bit number.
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
  // FindFirstFileW gives no fixed order, and sorting makes two listings comparable line by line.
  std::sort(lines.begin(), lines.end());
  return lines;
}

static std::wstring capitals(std::wstring text) {
  // Uppercases in place, so that paths compare without regard to case.
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

static std::wstring without_trailing_separator(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

std::vector<std::wstring> user_folders() {
  std::vector<std::wstring> folders;
  for (const wchar_t* name : {L"USERPROFILE", L"APPDATA", L"LOCALAPPDATA"}) {
    wchar_t folder[MAX_PATH * 4] = L"";
    const DWORD length = GetEnvironmentVariableW(name, folder, MAX_PATH * 4);
    // A variable that is unset returns 0. One too long for the buffer returns the size it needs.
    // Both cases are left out.
    if (length > 0 && length < MAX_PATH * 4) folders.push_back(folder);
  }
  wchar_t temp[MAX_PATH + 1] = L"";
  if (GetTempPathW(MAX_PATH + 1, temp)) folders.push_back(temp);
  return folders;
}

FilesWatch::FilesWatch(const std::vector<std::wstring>& folders) {
  // Each folder once, and none inside another: that one is listed with it.
  for (const std::wstring& folder : folders) {
    const std::wstring root = without_trailing_separator(folder);
    // `inner` lies in `outer` when the two are equal or `inner` starts with `outer` plus a
    // backslash, without regard to case. The backslash keeps "C:\Temp2" from counting as inside
    // "C:\Temp".
    const auto holds = [](const std::wstring& outer, const std::wstring& inner) {
      return capitals(inner) == capitals(outer) || capitals(inner).starts_with(capitals(outer) + L"\\");
    };
    // Skips a folder already covered, and otherwise drops the roots it covers. The input order
    // therefore does not matter: {C:\A\B, C:\A} and {C:\A, C:\A\B} both end as {C:\A}.
    if (std::any_of(roots_.begin(), roots_.end(), [&](const std::wstring& other) { return holds(other, root); }))
      continue;
    std::erase_if(roots_, [&](const std::wstring& other) { return holds(root, other); });
    roots_.push_back(root);
  }
  // The baseline is taken here, so the watch must be made before the program under watch starts.
  before_ = list();
}

// A folder link is stored with size and time 0 and is not entered. Because roots do not nest, no
// path is reached twice.
void FilesWatch::list_into(const std::wstring& folder, Listing& listing) {
  WIN32_FIND_DATAW entry;
  const ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const DWORD attributes = entry.dwFileAttributes;
    const bool folder_entry = attributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    Entry listed{path, 0, 0};
    if (!(folder_entry && link)) {
      listed.size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
      listed.written = (static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                       entry.ftLastWriteTime.dwLowDateTime;
    }
    listing[capitals(path)] = listed;
    if (folder_entry && !link) list_into(path, listing);
  } while (FindNextFileW(search.get(), &entry));
}

FilesWatch::Listing FilesWatch::list() const {
  Listing listing;
  for (const std::wstring& root : roots_) list_into(root, listing);
  return listing;
}

std::vector<std::wstring> FilesWatch::changes(const std::vector<std::wstring>& allowed) const {
  const Listing after = list();
  std::set<std::wstring> allowed_keys, allowed_folders;
  for (const std::wstring& path : allowed) {
    const std::wstring key = capitals(path);
    const auto was = before_.find(key);
    const auto is = after.find(key);
    // An allowed path counts as changed when it appeared, vanished, or its size or time differ.
    // Only then is its folder excused from a time-only change.
    const bool changed = (was == before_.end()) != (is == after.end()) ||
                         (was != before_.end() && is != after.end() && !(was->second == is->second));
    allowed_keys.insert(key);
    // For "C:\W\RECORD" the folder key is "C:\W", which is the key the folder itself has in both
    // listings.
    if (changed) allowed_folders.insert(key.substr(0, key.find_last_of(L'\\')));
  }
  const auto line = [](const wchar_t* what, const Entry& entry) {
    return std::wstring(what) + L" " + entry.path + L" " + std::to_wstring(entry.size) + L" " +
           std::to_wstring(entry.written);
  };
  std::vector<std::wstring> lines;
  // The pass over the baseline finds removed and changed entries, and the pass over the new
  // listing finds added ones. Lines follow the order of the keys in capitals.
  for (const auto& [key, entry] : before_) {
    if (allowed_keys.contains(key)) continue;
    const auto now = after.find(key);
    if (now == after.end()) {
      lines.push_back(line(L"removed", entry));
    } else if (!(now->second == entry)) {
      // Only its time, for a folder that holds an allowed file that changed.
      const bool only_time = now->second.size == entry.size;
      // The folder is excused only when its size field is unchanged. A changed size is reported
      // even for a folder that holds an allowed file.
      if (!(only_time && allowed_folders.contains(key))) lines.push_back(line(L"changed", now->second));
    }
  }
  for (const auto& [key, entry] : after)
    if (!allowed_keys.contains(key) && !before_.contains(key)) lines.push_back(line(L"added", entry));
  return lines;
}

}  // namespace e2e
