// The processes that one run of the helper started, however deep, so that a test can end
// every one of them and none outlives it: a Wine process left running keeps the output that
// the test's runner reads open, and the runner waits for it.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace e2e {

struct StartedProcess {
  DWORD id = 0;
  std::wstring program;  // its executable's name
};

class StartedProcesses {
 public:
  // Notes the processes that run already: none of them is the run's.
  StartedProcesses();
  // Ends whatever of the run still runs (a test that stopped early leaves nothing behind).
  ~StartedProcesses();
  StartedProcesses(const StartedProcesses&) = delete;
  StartedProcesses& operator=(const StartedProcesses&) = delete;

  // The run's root: the process the test itself started.
  void set_root(DWORD root_id) { known_.insert(root_id); }
  // Those of the run that still run: the root, and every process started since this object
  // was made whose parent is one of the run's (seen now or at an earlier look).
  std::vector<StartedProcess> running();
  // Ends each of them and waits for it (at most `timeout_ms` each); returns those it ended.
  std::vector<StartedProcess> end_running(DWORD timeout_ms = 5000);

 private:
  std::set<DWORD> before_;
  std::set<DWORD> known_;
};

}  // namespace e2e
