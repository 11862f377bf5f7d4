# The program's resources are assembled in the build tree: files of resources/
# plus the four DejaVu Sans faces copied from Debian's font packages (never committed).
set(VORLIN_RESOURCES_DIR "${CMAKE_BINARY_DIR}/resources")
set(VORLIN_FONT_FACES DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf DejaVuSans-BoldOblique.ttf)

set(missing_fonts "")
foreach(face IN LISTS VORLIN_FONT_FACES)
  find_file(VORLIN_FONT_${face} ${face}
    PATHS /usr/share/fonts/truetype/dejavu /usr/share/fonts/dejavu /usr/share/fonts/TTF
    NO_DEFAULT_PATH)
  if(VORLIN_FONT_${face})
    configure_file("${VORLIN_FONT_${face}}" "${VORLIN_RESOURCES_DIR}/fonts/${face}" COPYONLY)
  else()
    list(APPEND missing_fonts ${face})
  endif()
endforeach()
if(missing_fonts)
  message(FATAL_ERROR "Missing fonts: ${missing_fonts} (Debian: fonts-dejavu-core fonts-dejavu-extra). Run scripts/setup.sh.")
endif()

file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/resources" "${CMAKE_SOURCE_DIR}/resources/*")
foreach(file IN LISTS resource_files)
  configure_file("${CMAKE_SOURCE_DIR}/resources/${file}" "${VORLIN_RESOURCES_DIR}/${file}" COPYONLY)
endforeach()
