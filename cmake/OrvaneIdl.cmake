# The interface description (module/orvane.idl) compiled by widl: the type library,
# the public header orvane/orvane_idl.h and the GUID definitions. Included by the top
# level on Windows before any folder that uses the generated header.

set(ORVANE_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ORVANE_GENERATED}/orvane)

# widl needs the platform's IDL files (libwine-dev) and stdole2.tlb of Wine's DLLs of
# the target's bitness. The 64-bit type library is built for win64 (-m64); widl does not
# define _WIN64 itself, and the IDL's pointer-sized aliases depend on it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_WIDL_TARGET -m64 -D_WIN64)
  set(wine_windows_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)
  set(wine_package "wine64")
else()
  set(ORVANE_WIDL_TARGET -m32)
  set(wine_windows_dirs /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows)
  set(wine_package "wine32:i386")
endif()
find_path(ORVANE_WINE_IDL_DIR oaidl.idl
  PATHS /usr/include/wine/wine/windows /usr/include/wine/windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVANE_WINE_IDL_DIR)
  message(FATAL_ERROR "The platform's IDL files (oaidl.idl, objidl.idl, ...) were not found: "
                      "install libwine-dev (scripts/setup.sh does), or set ORVANE_WINE_IDL_DIR "
                      "to the folder that holds oaidl.idl.")
endif()
find_path(ORVANE_WINE_TLB_DIR stdole2.tlb
  PATHS ${wine_windows_dirs}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVANE_WINE_TLB_DIR)
  message(FATAL_ERROR "stdole2.tlb of ${CMAKE_SIZEOF_VOID_P}-byte-pointer Wine was not found: "
                      "install ${wine_package} (scripts/setup.sh does), or set "
                      "ORVANE_WINE_TLB_DIR to its folder.")
endif()

# (Build steps written in Python: cmake/pin-widl-date.py below.)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The IDL is kept in UTF-8; widl copies string bytes unchanged, so it is converted to
# code page 936 first and the type library stores its help string in that code page.
set(ORVANE_IDL_SOURCE ${ORVANE_SOURCE_DIR}/module/orvane.idl)
add_custom_command(
  OUTPUT ${ORVANE_GENERATED}/orvane.idl
  COMMAND iconv -f UTF-8 -t GBK ${ORVANE_IDL_SOURCE} -o ${ORVANE_GENERATED}/orvane.idl
  DEPENDS ${ORVANE_IDL_SOURCE}
  VERBATIM)
add_custom_command(
  OUTPUT ${ORVANE_GENERATED}/orvane/orvane_idl.h
         ${ORVANE_GENERATED}/orvane_i.c
         ${ORVANE_GENERATED}/Orvane.tlb
  COMMAND ${ORVANE_WIDL} ${ORVANE_WIDL_TARGET} -I${ORVANE_WINE_IDL_DIR} -L${ORVANE_WINE_TLB_DIR}
          -h -H ${ORVANE_GENERATED}/orvane/orvane_idl.h
          -u -U ${ORVANE_GENERATED}/orvane_i.c
          -t -T ${ORVANE_GENERATED}/Orvane.tlb
          ${ORVANE_GENERATED}/orvane.idl
  # widl writes the time of the build into the type library: pinned, for reproducible DLLs.
  COMMAND ${Python3_EXECUTABLE} ${ORVANE_SOURCE_DIR}/cmake/pin-widl-date.py
          ${ORVANE_GENERATED}/Orvane.tlb
  DEPENDS ${ORVANE_GENERATED}/orvane.idl ${ORVANE_SOURCE_DIR}/cmake/pin-widl-date.py
  WORKING_DIRECTORY ${ORVANE_GENERATED}
  VERBATIM)
add_custom_target(orvane_idl DEPENDS
  ${ORVANE_GENERATED}/orvane/orvane_idl.h ${ORVANE_GENERATED}/Orvane.tlb)

# The generated header and the GUID definitions, for the library, its tests and clients.
add_library(orvane_guids STATIC ${ORVANE_GENERATED}/orvane_i.c)
add_dependencies(orvane_guids orvane_idl)
target_include_directories(orvane_guids PUBLIC $<BUILD_INTERFACE:${ORVANE_GENERATED}>)
target_compile_options(orvane_guids PRIVATE ${ORVANE_PATH_MAP_OPTIONS})
