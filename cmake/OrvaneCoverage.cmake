# Coverage builds (scripts/coverage.sh): every target that links orvane_options is
# instrumented and built without optimisation, so that lines which ran are not
# reported as missed. The counters are updated atomically: several tests run the
# library on many threads, and counts lost in a race make gcov's figures inconsistent.
option(ORVANE_COVERAGE "Instrument the build for coverage (scripts/coverage.sh)" OFF)
if(ORVANE_COVERAGE)
  target_compile_options(orvane_options INTERFACE --coverage -fprofile-update=atomic -O0)
  target_link_options(orvane_options INTERFACE --coverage)
  if(WIN32)
    # A MinGW binary writes its coverage data from its list of global destructors,
    # which runs before the destructors of its static C++ objects: a DLL's unload code
    # would look unrun. Every binary instead writes its data from the destructor of an
    # object constructed before all others, and so destroyed after all others; the
    # early write is switched off by wrapping it.
    add_library(orvane_coverage_dump STATIC ${CMAKE_CURRENT_LIST_DIR}/OrvaneCoverageDump.cpp)
    target_link_libraries(orvane_options INTERFACE orvane_coverage_dump)
    target_link_options(orvane_options INTERFACE -Wl,--wrap=__gcov_exit)
  endif()
endif()
