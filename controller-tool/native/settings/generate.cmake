# cmake -DOUTPUT=<file> -P generate.cmake writes the settings header to OUTPUT.
if(NOT OUTPUT)
  message(FATAL_ERROR "OUTPUT is required")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/native_settings.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/native_settings.hpp.in ${OUTPUT} @ONLY NEWLINE_STYLE UNIX)
# With -DCOMMITTED=<file>, fail when the committed header differs from a fresh one.
if(COMMITTED)
  file(READ ${OUTPUT} fresh)
  file(READ ${COMMITTED} committed)
  if(NOT fresh STREQUAL committed)
    message(FATAL_ERROR "${COMMITTED} is out of date: build the native_settings target")
  endif()
endif()
