#pragma once
#include <windows.h>

// How long the end waits at most for a shell call in flight: one normally returns within a
// fraction of a second; one that never returns must not keep the process alive.
inline constexpr DWORD kShellCallWaitMs = 3000;

// The program: runs the splash until it ends; returns the process exit status. The end waits
// at most shellCallWaitMs for a shell call still in flight.
int RunReiniciar(DWORD shellCallWaitMs = kShellCallWaitMs) noexcept;
