# Cross build of the 32-bit Windows library with clang and lld (LLVM), MinGW-w64 target.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORVANE_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/llvm-mingw.cmake)
