# Cross build of the 64-bit (x64) Windows library with clang and lld (LLVM), MinGW-w64 target.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/llvm-mingw.cmake)
