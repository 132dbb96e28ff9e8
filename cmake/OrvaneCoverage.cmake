# Coverage builds (scripts/coverage.sh): every target that links orvane_options is
# instrumented and built without optimisation, so that lines which ran are not
# reported as missed. The counters are updated atomically: several tests run the
# library on many threads, and counts lost in a race make gcov's figures inconsistent.
# (Such a tree has no source path map, cmake/OrvaneOptions.cmake: gcov must find the
# sources.)
option(ORVANE_COVERAGE "Instrument the build for coverage (scripts/coverage.sh)" OFF)
if(ORVANE_COVERAGE)
  target_compile_options(orvane_options INTERFACE --coverage -fprofile-update=atomic -O0)
  target_link_options(orvane_options INTERFACE --coverage)
  # Every binary writes its coverage data through OrvaneCoverageDump.cpp, which wraps
  # the runtime's call of __gcov_exit. On Windows the data are written after all static
  # destructors (a MinGW binary would write them before its static C++ objects are
  # destroyed, and a DLL's unload code would look unrun). Natively a file size limit
  # the program runs under is lifted first (libgcov would stop part-way through a data
  # file larger than the limit, and the counts past it would be lost).
  add_library(orvane_coverage_dump STATIC ${CMAKE_CURRENT_LIST_DIR}/OrvaneCoverageDump.cpp)
  target_link_libraries(orvane_options INTERFACE orvane_coverage_dump)
  target_link_options(orvane_options INTERFACE -Wl,--wrap=__gcov_exit)
endif()
