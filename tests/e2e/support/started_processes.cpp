/*
 * Keeps the processes of one run in a job object that ends them all when its last handle closes.
 * adopt puts the root process in; running lists the job's process ids and looks their names up in
 * a toolhelp snapshot; end_running terminates the whole job and then waits on each listed process.
 * The destructor calls end_running, so a run ends with its object.
 */
#include "started_processes.h"

#include <tlhelp32.h>

#include <map>

namespace e2e {
namespace {

// Executable names of the running processes, by id.
std::map<DWORD, std::wstring> process_names() {
  std::map<DWORD, std::wstring> names;
  // A snapshot reports failure as INVALID_HANDLE_VALUE, as CreateFile does.
  const ClassLib::ScopedFileHandle all(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!all) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(all.get(), &entry); more; more = Process32NextW(all.get(), &entry))
    names[entry.th32ProcessID] = entry.szExeFile;
  return names;
}

}  // namespace

StartedProcesses::StartedProcesses() : job_(CreateJobObjectW(nullptr, nullptr)) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // If the job cannot be made, job_ stays empty: adopt returns false and running and end_running
  // return nothing.
  if (job_) SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

StartedProcesses::~StartedProcesses() { end_running(); }

bool StartedProcesses::adopt(HANDLE process) { return job_ && AssignProcessToJobObject(job_.get(), process); }

std::vector<StartedProcess> StartedProcesses::running() const {
  std::vector<StartedProcess> found;
  if (!job_) return found;
  // Room for far more processes than a run starts.
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    // The list type holds one id; the 63 more give room for 64, the count given in
    // NumberOfAssignedProcesses.
    ULONG_PTR more_ids[63];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return found;
  const std::map<DWORD, std::wstring> names = process_names();
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    const auto name = names.find(id);
    // "?" when the process ended between the job query and the snapshot.
    found.push_back({id, name == names.end() ? L"?" : name->second});
  }
  return found;
}

std::vector<StartedProcess> StartedProcesses::end_running(DWORD timeout_ms) {
  const std::vector<StartedProcess> found = running();
  if (found.empty()) return found;
  // One call ends every process in the job, each with exit code 99.
  TerminateJobObject(job_.get(), 99);
  for (const StartedProcess& process : found) {
    const ClassLib::ScopedHandle handle(OpenProcess(SYNCHRONIZE, FALSE, process.id));
    // A process already gone cannot be opened and is skipped; each wait may take up to timeout_ms,
    // so the whole can take longer.
    if (handle) WaitForSingleObject(handle.get(), timeout_ms);
  }
  return found;
}

}  // namespace e2e
