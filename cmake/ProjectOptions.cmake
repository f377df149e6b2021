# Settings every program of ours is built with: C++20; Unicode; Windows 7 headers
# (newer APIs are bound at run time); warnings as errors on both architectures; one
# static executable with no runtime DLLs, stripped in release builds, hardened and
# reproducible (see the linker flags below).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel)
endif()

add_library(project_options INTERFACE)
target_compile_definitions(project_options INTERFACE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  WINVER=0x0601 _WIN32_WINNT=0x0601 _WIN32_IE=0x0800)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wcast-function-type
  -ffunction-sections -fdata-sections)
target_link_options(project_options INTERFACE
  -static -static-libgcc -static-libstdc++ -Wl,--gc-sections
  $<$<CONFIG:MinSizeRel,Release>:-s>)
# No stack protector (-fstack-protector-strong) and so no _FORTIFY_SOURCE, which needs it. What it
# would guard here: 72 functions, whose arrays are all filled by Windows functions given their size
# (a module's path, a window's text, a class name); the program parses no input. What it costs,
# measured (docs/security.md): its guard is made at every start from the crypto provider, which
# it loads: 24 ms later on screen and 5 % more CPU a run for the x86_64 build, far more for an
# emulated i686 one.
# The PE header states how Windows may load the program: at a random address (relocations
# kept, which older linkers drop from an executable; high-entropy on x86_64), with data never
# executable, without Terminal Server compatibility shims, and on Windows 7 (6.1) or later,
# the oldest Windows we build for (the headers above). No link time stamp, so two builds of
# one commit give the same bytes. The sections are page-aligned in the file too: Wine maps such
# an image from its file, as Windows maps any, but reads one aligned to 512 bytes into private
# memory: page-aligned, the shipped program's peak fell by 76 to 116 KiB (docs/benchmark.md).
# It costs the shipped program 26 KiB of padding.
target_link_options(project_options INTERFACE
  -Wl,--dynamicbase -Wl,--enable-reloc-section -Wl,--nxcompat -Wl,--tsaware
  $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>:-Wl,--high-entropy-va>
  -Wl,--file-alignment,4096
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1
  -Wl,--no-insert-timestamp)

# The product (src/) is held to more warnings than the tests, as errors too (-Werror above):
# shadowed names, casts and conversions that lose or misalign, classes that cannot be destroyed
# through their base, hidden overloads, format strings, fall-through, conditions that repeat.
add_library(product_warnings INTERFACE)
target_compile_options(product_warnings INTERFACE
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wuseless-cast -Wnull-dereference
  -Wformat=2 -Wimplicit-fallthrough -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
