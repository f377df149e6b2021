#include "started_processes.h"

#include <tlhelp32.h>

#include <map>

#include "Handles.h"

namespace e2e {
namespace {

struct Entry {
  DWORD parent_id;
  std::wstring program;
};

std::map<DWORD, Entry> snapshot() {
  std::map<DWORD, Entry> processes;
  // A snapshot reports failure as INVALID_HANDLE_VALUE, as CreateFile does.
  const ClassLib::ScopedFileHandle all(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!all) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(all.get(), &entry); more; more = Process32NextW(all.get(), &entry))
    processes[entry.th32ProcessID] = Entry{entry.th32ParentProcessID, entry.szExeFile};
  return processes;
}

bool still_running(DWORD id) {
  const ClassLib::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

StartedProcesses::StartedProcesses() {
  for (const auto& [id, entry] : snapshot()) before_.insert(id);
}

StartedProcesses::~StartedProcesses() { end_running(); }

std::vector<StartedProcess> StartedProcesses::running() {
  const std::map<DWORD, Entry> now = snapshot();
  // A child may be listed before its parent: go round until no new one is found.
  for (bool found = true; found;) {
    found = false;
    for (const auto& [id, entry] : now) {
      if (before_.contains(id) || known_.contains(id) || !known_.contains(entry.parent_id)) continue;
      known_.insert(id);
      found = true;
    }
  }
  std::vector<StartedProcess> result;
  for (DWORD id : known_) {
    const auto listed = now.find(id);
    if (listed != now.end() && still_running(id)) result.push_back({id, listed->second.program});
  }
  return result;
}

std::vector<StartedProcess> StartedProcesses::end_running(DWORD timeout_ms) {
  const std::vector<StartedProcess> found = running();
  for (const StartedProcess& process : found) {
    const ClassLib::ScopedHandle handle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.id));
    if (!handle) continue;
    TerminateProcess(handle.get(), 99);
    WaitForSingleObject(handle.get(), timeout_ms);
  }
  return found;
}

}  // namespace e2e
