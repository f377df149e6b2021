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
# Frames with arrays or escaping locals check a guard on return (its run time, libssp, linked
# statically; it sets the guard up from CryptGenRandom as the run time starts, so what runs
# before, the entry, is unguarded: SystemLibrary.h), and the C library's copies check their
# sizes where the compiler knows them.
target_compile_options(project_options INTERFACE -fstack-protector-strong)
target_compile_definitions(project_options INTERFACE _FORTIFY_SOURCE=2)
target_link_options(project_options INTERFACE -fstack-protector-strong)
# The PE header states how Windows may load the program: at a random address (relocations
# kept, which older linkers drop from an executable; high-entropy on x86_64), with data never
# executable, without Terminal Server compatibility shims, and on Windows 7 (6.1) or later,
# the oldest Windows we build for (the headers above). No link time stamp, so two builds of
# one commit give the same bytes.
target_link_options(project_options INTERFACE
  -Wl,--dynamicbase -Wl,--enable-reloc-section -Wl,--nxcompat -Wl,--tsaware
  $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>:-Wl,--high-entropy-va>
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1
  -Wl,--no-insert-timestamp)
