// The test program's operator new, which can be told to fail (TestSupport::FailAllocations,
// TestSupport::SetAllocationHook). In a file of its own, so that no caller is compiled
// together with it.
#include <atomic>
#include <cstdlib>
#include <new>

#include "TestSupport.h"

namespace {
std::atomic<bool> failAllocations{false};
std::atomic<TestSupport::AllocationHook> allocationHook{nullptr};
}  // namespace

void TestSupport::FailAllocations(bool fail) { failAllocations = fail; }
void TestSupport::SetAllocationHook(AllocationHook hook) { allocationHook = hook; }

void* operator new(std::size_t size) {
  if (failAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (const TestSupport::AllocationHook hook = allocationHook.load(std::memory_order_relaxed);
      hook && hook(size, __builtin_return_address(0))) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
