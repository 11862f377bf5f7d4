# The private OCR runtime folder in the build tree (build/ocr-runtime): the
# program finds it beside its bin folder and never looks for Tesseract on the
# search path.
find_program(VORLIN_TESSERACT tesseract PATHS /usr/bin NO_DEFAULT_PATH)
find_path(VORLIN_TESSDATA spa.traineddata
  PATHS /usr/share/tesseract-ocr/5/tessdata /usr/share/tesseract-ocr/4.00/tessdata /usr/share/tessdata
  NO_DEFAULT_PATH)
if(NOT VORLIN_TESSERACT OR NOT VORLIN_TESSDATA OR NOT EXISTS "${VORLIN_TESSDATA}/osd.traineddata"
   OR NOT EXISTS "${VORLIN_TESSDATA}/eng.traineddata")
  message(FATAL_ERROR "Missing Tesseract or its spa/eng/osd data (Debian: tesseract-ocr tesseract-ocr-spa "
                      "tesseract-ocr-eng tesseract-ocr-osd). Run scripts/setup.sh.")
endif()

set(VORLIN_OCR_RUNTIME "${CMAKE_BINARY_DIR}/ocr-runtime")
add_custom_command(
  OUTPUT "${VORLIN_OCR_RUNTIME}/manifest.json"
  COMMAND ${CMAKE_COMMAND} -DENGINE=${VORLIN_TESSERACT} -DTESSDATA=${VORLIN_TESSDATA} -DDEST=${VORLIN_OCR_RUNTIME}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_ocr_runtime.cmake
  DEPENDS ${VORLIN_TESSERACT} ${VORLIN_TESSDATA}/spa.traineddata ${VORLIN_TESSDATA}/eng.traineddata
          ${VORLIN_TESSDATA}/osd.traineddata ${PROJECT_SOURCE_DIR}/cmake/make_ocr_runtime.cmake
  COMMENT "Private OCR runtime"
  VERBATIM)
add_custom_target(ocr-runtime ALL DEPENDS "${VORLIN_OCR_RUNTIME}/manifest.json")
