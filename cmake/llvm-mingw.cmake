# The Windows builds that ship: clang and lld of LLVM 19 (Debian 12's clang-19, lld-19),
# targeting MinGW-w64 with its headers and import libraries and GCC 12's C++ runtime
# (libstdc++, libgcc, winpthreads; posix thread model), so that the DLL keeps the GNU C++
# ABI of g++-built hosts and ships the same runtime DLLs. What LLVM adds is a PDB: every
# program and DLL gets <name>.pdb beside it, named by a CodeView (RSDS) entry of its
# debug directory, which Visual Studio, WinDbg, lldb and llvm-symbolizer read.
#
# A toolchain file sets CMAKE_SYSTEM_PROCESSOR and ORVANE_MINGW_PREFIX and includes this.
# (cmake/mingw-posix.cmake is the g++ toolchain of the same targets: the ABI clients and
# the coverage trees use it.)
set(CMAKE_SYSTEM_NAME Windows)
set(ORVANE_LLVM_VERSION 19)
set(ORVANE_TOOLCHAIN LLVM)

set(CMAKE_C_COMPILER   clang-${ORVANE_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${ORVANE_LLVM_VERSION})
set(CMAKE_C_COMPILER_TARGET   ${ORVANE_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${ORVANE_MINGW_PREFIX})
set(CMAKE_AR      llvm-ar-${ORVANE_LLVM_VERSION})
set(CMAKE_RANLIB  llvm-ranlib-${ORVANE_LLVM_VERSION})
set(CMAKE_STRIP   llvm-strip-${ORVANE_LLVM_VERSION})
set(CMAKE_OBJCOPY llvm-objcopy-${ORVANE_LLVM_VERSION})
set(CMAKE_OBJDUMP llvm-objdump-${ORVANE_LLVM_VERSION})
# The resource compiler, widl and dlltool of MinGW-w64's binutils (as the g++ build).
set(CMAKE_RC_COMPILER  ${ORVANE_MINGW_PREFIX}-windres)
set(ORVANE_WIDL        ${ORVANE_MINGW_PREFIX}-widl)
set(ORVANE_DLLTOOL     ${ORVANE_MINGW_PREFIX}-dlltool)
# The g++ of the same target, for the clients that check the ABI against g++, and the strip
# of its binutils, for GCC's runtime DLLs (cmake/OrvaneInstall.cmake).
set(ORVANE_GNU_CXX     ${ORVANE_MINGW_PREFIX}-g++-posix)
set(ORVANE_GNU_STRIP   ${ORVANE_MINGW_PREFIX}-strip)
# (The tests take the other LLVM tools by ORVANE_LLVM_VERSION.)
set(ORVANE_LLVM_READOBJ llvm-readobj-${ORVANE_LLVM_VERSION})

# -femulated-tls: GCC 12's libstdc++ for MinGW was built with emulated thread-local storage
# (std::call_once and the exception globals use it), so this code must use it too.
# -pthread: g++'s posix specs link winpthreads by themselves, clang's driver does not.
# CodeView instead of DWARF, without the compile command (it names the build folder), and
# with the compile folder as "." (clang otherwise writes each object's name into its
# CodeView completed with the real build folder; the source files are named through the
# prefix maps of cmake/OrvaneOptions.cmake).
set(ORVANE_LLVM_COMPILE_FLAGS
  "-femulated-tls -pthread -gcodeview -gno-codeview-command-line -fdebug-compilation-dir=.")
set(CMAKE_C_FLAGS_INIT   "${ORVANE_LLVM_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ORVANE_LLVM_COMPILE_FLAGS}")
# Every program and DLL gets <output>.pdb beside it (--pdb= with no name), and its debug
# directory names that file without a folder (%_PDB%, the PDB's file name). The link
# writes no time stamp, and relative paths inside the PDB (the objects, which Ninja names
# relative to the build tree) are completed with /orvane/build, the build tree's name in
# the debug information (cmake/OrvaneOptions.cmake), not with the real folder.
# --strip-all: no COFF symbol table and no DWARF in the output (lld would otherwise copy
# the DWARF of MinGW-w64's start-up objects into it, and llvm-symbolizer would read that
# instead of the PDB); the PDB and the debug directory stay.
set(ORVANE_LLVM_LINK_FLAGS
  "-fuse-ld=lld -Qunused-arguments -pthread -Wl,--pdb= -Wl,--strip-all -Wl,--no-insert-timestamp"
  "-Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:/orvane/build")
string(JOIN " " ORVANE_LLVM_LINK_FLAGS ${ORVANE_LLVM_LINK_FLAGS})
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${ORVANE_LLVM_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ORVANE_LLVM_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ORVANE_LLVM_LINK_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
