// The shipped program's entry, for the fault build (FaultProgram.cpp): the same source, with
// its wWinMain renamed, so that the fault build's own one runs the order around it, and its
// KernelStartupCalls replaced by the fault build's, which put the seam before the entry's calls.
#define wWinMain ShippedWinMain
#define KernelStartupCalls FaultStartupCalls
#include "../../../src/reiniciar/WinMain.cpp"
