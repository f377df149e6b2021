# Cross build of the 32-bit program we ship: as i686-w64-mingw32.cmake, with the compilers
# whose run time uses Windows' own threads. The posix ones bring the winpthreads library into
# any program that throws (the exceptions' locks): 32 KiB of code and about 100 KiB of memory
# at run time that the program never asks for. The tests are built with the posix compilers
# (GoogleTest needs std::mutex, which these lack), in their own tree (scripts/build.sh).
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
