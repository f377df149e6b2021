// The reviewed table of the endings a failed call may lead to, by the place it was made from.
#pragma once
#include <span>
#include <string>

#include "Outcomes.h"

namespace Faults {

struct AllowedEnding {
  const char* call;    // the entry of the table of system calls, or "operator new"
  unsigned places;     // Place bits
  const char* detail;  // "" for any; else what the call was made for ("5000 ms": Timer1)
  unsigned outcomes;   // Outcome bits
};

// The first row for this call, place and detail; null when no row covers them (a place the
// table was never reviewed for fails the loop).
const AllowedEnding* AllowedFor(const std::string& call, Place place, const std::string& detail);

// Every row, so that the loop can name a row that no place matched.
std::span<const AllowedEnding> AllowedEndings();
std::string Describe(const AllowedEnding& row);

// Whether the table of system calls has this entry for ways a full run of the 32-bit or the
// 64-bit build does not take. Every other entry must be reached, or its rows would prove nothing.
bool NotOnAFullRun(const std::string& call, bool win32);

}  // namespace Faults
