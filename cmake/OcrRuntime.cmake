# The private OCR runtime folder in the build tree (build/ocr-runtime): the
# program finds it beside its bin folder and never looks for Tesseract on the
# search path. packaging/make-ocr-runtime.sh makes it here, at install time
# and in the package's postinst alike.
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
set(VORLIN_MAKE_OCR_RUNTIME "${PROJECT_SOURCE_DIR}/packaging/make-ocr-runtime.sh")
add_custom_command(
  OUTPUT "${VORLIN_OCR_RUNTIME}/manifest.json"
  COMMAND sh ${VORLIN_MAKE_OCR_RUNTIME} ${VORLIN_OCR_RUNTIME} ${VORLIN_TESSERACT} ${VORLIN_TESSDATA}
  DEPENDS ${VORLIN_TESSERACT} ${VORLIN_TESSDATA}/spa.traineddata ${VORLIN_TESSDATA}/eng.traineddata
          ${VORLIN_TESSDATA}/osd.traineddata ${VORLIN_MAKE_OCR_RUNTIME}
  COMMENT "Private OCR runtime"
  VERBATIM)
add_custom_target(ocr-runtime ALL DEPENDS "${VORLIN_OCR_RUNTIME}/manifest.json")
