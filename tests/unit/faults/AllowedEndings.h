// The reviewed table of the endings a failed call may lead to, by the place it was made from.
#pragma once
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

// Whether the table of system calls has this entry for ways a full run does not take. Every
// other entry must be reached, or its rows would prove nothing.
bool NotOnAFullRun(const std::string& call);

}  // namespace Faults
