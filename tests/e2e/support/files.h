// Working folders for single runs of the helper, removed again afterwards.
#pragma once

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

}  // namespace e2e
