#pragma once

// The program: runs the splash until it ends; returns the process exit status.
int RunReiniciar() noexcept;
