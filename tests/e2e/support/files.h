// Working folders for single runs of the helper, removed again afterwards, and what a run
// changed in the folders it could write to.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A fresh, empty folder under the Windows temporary folder; deleted with all its content.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  // Creates a folder `name` inside this one and returns its full path.
  std::wstring make_folder(std::wstring_view name) const;

 private:
  std::wstring path_;
};

void copy_file(const std::wstring& from, const std::wstring& to);
void write_file(const std::wstring& path, std::string_view content);
// Every file and folder under `folder`, one line each: its path below `folder`, its size and its
// last write time, sorted; what a program that wrote, changed or removed anything there changes.
std::vector<std::wstring> tree_listing(const std::wstring& folder);

// The user's own folders that any program may write to: the profile, the temporary folder and
// the roaming and local application data (under Wine all inside drive_c/users/<user>).
std::vector<std::wstring> user_folders();

// Everything under some folders, listed once, to tell afterwards what a program wrote there.
class FilesWatch {
 public:
  // Lists each of `folders` with all it holds; one that lies inside another is listed with it.
  explicit FilesWatch(const std::vector<std::wstring>& folders);

  // What differs now from the first listing, one line each: "added", "removed" or "changed",
  // the full path, its size and last write time. Left out: the files `allowed` (full paths),
  // and the write time of a folder that holds one of them that changed (adding a file to a
  // folder changes the folder's time too). A folder that is a link is listed by name only: what
  // it points to lies outside (under Wine, the profile's Documents and the like are links into
  // the Linux home folder, which other programs change).
  std::vector<std::wstring> changes(const std::vector<std::wstring>& allowed = {}) const;

 private:
  struct Entry {
    std::wstring path;
    unsigned long long size = 0, written = 0;
    bool operator==(const Entry&) const = default;
  };
  using Listing = std::map<std::wstring, Entry>;  // by the full path in capitals: without case
  static void list_into(const std::wstring& folder, Listing& listing);
  Listing list() const;

  std::vector<std::wstring> roots_;
  Listing before_;
};

}  // namespace e2e
