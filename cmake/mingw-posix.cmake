# What the MinGW-w64 cross toolchains (posix thread model) have in common. A toolchain
# file sets CMAKE_SYSTEM_PROCESSOR and ORVANE_MINGW_PREFIX and includes this.
# (How the build's programs run under Wine is set by the top-level CMakeLists.txt.)
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${ORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${ORVANE_MINGW_PREFIX}-windres)
set(ORVANE_WIDL        ${ORVANE_MINGW_PREFIX}-widl)
set(ORVANE_DLLTOOL     ${ORVANE_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
