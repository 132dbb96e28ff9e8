# Draws the palette again with palette_svg and compares it, byte for byte, with the
# picture checked in as docs/palette.svg, so that the picture cannot drift from the table.
#   cmake -DTOOL=<palette_svg> -DACTUAL=<new.svg> -DEXPECTED=<docs/palette.svg> -P palette_svg_check.cmake
execute_process(COMMAND ${TOOL} ${ACTUAL} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "palette_svg failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ACTUAL} ${EXPECTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} is not what the colour table gives today (${ACTUAL}). "
                      "If the change is intended, regenerate it: palette_svg docs/palette.svg")
endif()
