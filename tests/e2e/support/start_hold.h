// The probe's side of the hold on the main application's start (tests/e2e/hold/hold_start.c).
// While a StartHold lives, the start of a main application under Wine's 64-bit loader waits at
// a closed gate, before its process has finished its start for Windows' purposes. A shell call
// that opens it returns only once that start is done, so the caller's call stays open until
// the gate is opened.
//
// The interface between the two sides, kept stable (the fault loop holds the call the same way):
//   LD_PRELOAD=<build>/tests/e2e/hold/$LIB/hold_start.so   ($LIB as each loader expands it: a
//       64-bit library that holds, and an empty 32-bit one, so that the 32-bit loader of the
//       shipped helper loads it quietly)
//   REINICIAR_HOLD_DIR=<the gate folder, a Linux path>
// Both must be in the environment of the program that starts the helper, given by whoever starts
// that program: under Wine a child takes its Linux environment from its parent's Linux side,
// not from the Windows environment, which a program can change (measured: set with
// SetEnvironmentVariableW, neither reached the helper). The hold is off while the gate folder
// does not exist. A held process creates held-<pid> in it (its Linux process id; in it the
// moment it was held, in milliseconds since 1970 on the system's wall clock), waits until
// `open` exists or the folder is gone (at most 60 s) and then writes released-<pid>: how long
// it was held, in milliseconds, with " timed out" after it when the gate never opened.
#pragma once

#include <string>
#include <vector>

namespace e2e {

class StartHold {
 public:
  // The gate folder that this process's environment names (as a Windows path); empty if none.
  static std::wstring gate_folder();
  // Removes a gate folder left by a run that was killed, which would hold every later start.
  static void remove_leftover();

  // Makes the gate folder afresh, closed: from now on, a main application's start is held.
  StartHold();
  // Opens the gate (whatever happened, nothing stays held) and removes the folder.
  ~StartHold();
  StartHold(const StartHold&) = delete;
  StartHold& operator=(const StartHold&) = delete;

  // Polls every few milliseconds until a start is held; false if none is within `timeout_ms`.
  bool wait_until_held(double timeout_ms) const;
  // Opens the gate: a held start goes on, and so does any that comes later.
  void open();
  // Opens the gate with `drop` in it: a held start ends there (exit status 1) instead of going
  // on. For a start whose starter has ended meanwhile: under Wine it would wait for ever for its
  // starter's side of the start and outlive the test (seen: a helper that did not wait for its
  // call).
  void drop();
  // How long each start was held, in milliseconds, as the held processes wrote it; waits for
  // those held to write it (at most `timeout_ms`). A start that gave up waiting shows as the
  // hold's limit, 60000 or more.
  std::vector<double> held_times_ms(double timeout_ms) const;
  // When each start came to the gate, on the clock of now_ms(): the shell call's start of the
  // main application, before any of its Windows code runs (a gate opened beforehand records it
  // without holding it).
  std::vector<double> held_at_ms() const;

 private:
  std::wstring folder_;
  bool open_ = false;
};

}  // namespace e2e
