// The processes that one run of the helper started, however deep, so that a test can end
// every one of them and none outlives it: a Wine process left running keeps the output that
// the test's runner reads open, and the runner waits for it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Handles.h"

namespace e2e {

struct StartedProcess {
  DWORD id = 0;
  std::wstring program;  // its executable's name
};

// A job object: the root process is put in it, and every process started from the job's
// processes joins it by itself, even when its parent has ended already.
class StartedProcesses {
 public:
  StartedProcesses();
  // Ends whatever of the run still runs (a test that stopped early leaves nothing behind);
  // should the test program itself end first, the job's last handle goes and ends them too.
  ~StartedProcesses();
  StartedProcesses(const StartedProcesses&) = delete;
  StartedProcesses& operator=(const StartedProcesses&) = delete;

  // The run's root, the process the test itself started; put in the job before it starts
  // any process of its own. False if it could not be.
  bool adopt(HANDLE process);
  // The run's processes that still run.
  std::vector<StartedProcess> running() const;
  // Ends each of them and waits for them (at most `timeout_ms`); returns those it ended.
  std::vector<StartedProcess> end_running(DWORD timeout_ms = 5000);

 private:
  ClassLib::ScopedHandle job_;
};

}  // namespace e2e
