/*
 * Works the probe's gate through files in the folder that REINICIAR_HOLD_DIR names. The
 * constructor clears any leftover and makes the folder, which turns the hold on; open and drop
 * create marker files that held starts look for, and the destructor opens the gate and then
 * removes the folder. The waiting and reading methods poll file names: held-<pid> marks a start
 * that came to the gate, released-<pid> carries how long it was held, and number_in reads the
 * leading number of either.
 */
#include "start_hold.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "Handles.h"
#include "helper_run.h"
#include "text.h"

namespace e2e {
namespace {

// Names of the files in `folder` that begin with `prefix`.
std::vector<std::wstring> files_named(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  // With an empty prefix the pattern is folder\*, which also yields the . and .. entries.
  const ClassLib::ScopedFindHandle search(FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &entry));
  // A missing folder or no matching file gives an empty list.
  if (!search) return names;
  do names.push_back(entry.cFileName);
  while (FindNextFileW(search.get(), &entry));
  return names;
}

// The number at the start of the file `name` in `folder` (0 if it cannot be read).
double number_in(const std::wstring& folder, const std::wstring& name) {
  const ClassLib::ScopedFileHandle file(CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
  char text[64] = "";
  DWORD got = 0;
  // One byte stays free for the terminator; got stays 0 when the file cannot be opened or read, so
  // the text is empty and strtod gives 0.
  if (file) ReadFile(file.get(), text, sizeof text - 1, &got, nullptr);
  text[got] = '\0';
  // strtod stops at the first character that is not part of a number, so "60000 timed out" reads
  // as 60000.
  return std::strtod(text, nullptr);
}

// Milliseconds from 1601 (FILETIME's start, as now_ms() counts) to 1970.
constexpr double kUnixEpochMs = 11644473600000.0;

}  // namespace

std::wstring StartHold::gate_folder() {
  wchar_t folder[MAX_PATH * 4] = L"";
  const DWORD length = GetEnvironmentVariableW(L"REINICIAR_HOLD_DIR", folder, MAX_PATH * 4);
  // 0 means the variable is unset, and a length at or above the buffer means it did not fit; both
  // give an empty folder.
  return length == 0 || length >= MAX_PATH * 4 ? std::wstring() : windows_path(folder);
}

void StartHold::remove_leftover() {
  const std::wstring folder = gate_folder();
  if (folder.empty()) return;
  // Only the files at the folder's top level are deleted; DeleteFileW fails on . and .., and the
  // loop goes on.
  for (const std::wstring& name : files_named(folder, L"")) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

StartHold::StartHold() : folder_(gate_folder()) {
  if (folder_.empty()) throw std::runtime_error("REINICIAR_HOLD_DIR names no gate folder: the hold is not set up");
  // Clearing first means a folder left by a killed run, perhaps with open in it, neither makes
  // CreateDirectoryW fail nor leaves the new gate open.
  remove_leftover();
  if (!CreateDirectoryW(folder_.c_str(), nullptr))
    throw std::runtime_error("cannot make the gate folder " + narrow(folder_));
}

StartHold::~StartHold() {
  // Opening before removing lets a held start see open; the removal also releases any that still
  // wait.
  open();
  remove_leftover();
}

bool StartHold::wait_until_held(double timeout_ms) const {
  // Lists held- files every 2 ms and checks the deadline after each empty listing.
  for (const double give_up = now_ms() + timeout_ms; files_named(folder_, L"held-").empty(); Sleep(2))
    if (now_ms() > give_up) return false;
  return true;
}

void StartHold::open() {
  if (open_) return;
  const ClassLib::ScopedFileHandle gate(CreateFileW((folder_ + L"\\open").c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // open_ is set only when the file was made, so a failed create lets a later call try again.
  open_ = static_cast<bool>(gate);
}

void StartHold::drop() {
  // drop exists before open does, so a start released by open already finds it.
  const ClassLib::ScopedFileHandle marker(CreateFileW((folder_ + L"\\drop").c_str(), GENERIC_WRITE, 0, nullptr,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  open();
}

std::vector<double> StartHold::held_times_ms(double timeout_ms) const {
  const double give_up = now_ms() + timeout_ms;
  // Waits until every held start has written its released- file, or the deadline passes; then
  // returns whatever times exist.
  while (files_named(folder_, L"released-").size() < files_named(folder_, L"held-").size() &&
         now_ms() < give_up)
    Sleep(5);
  std::vector<double> times;
  for (const std::wstring& name : files_named(folder_, L"released-")) times.push_back(number_in(folder_, name));
  return times;
}

std::vector<double> StartHold::held_at_ms() const {
  std::vector<double> moments;
  for (const std::wstring& name : files_named(folder_, L"held-"))
    moments.push_back(number_in(folder_, name) + kUnixEpochMs);
  return moments;
}

}  // namespace e2e
