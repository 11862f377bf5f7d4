# Builds the private OCR runtime folder: the Tesseract executable, the
# Spanish, English and orientation data, and manifest.json with the SHA-256
# of every file. Run with -DENGINE=... -DTESSDATA=... -DDEST=...
file(MAKE_DIRECTORY "${DEST}/bin" "${DEST}/tessdata")
file(COPY "${ENGINE}" DESTINATION "${DEST}/bin")
foreach(language spa eng osd)
  file(COPY "${TESSDATA}/${language}.traineddata" DESTINATION "${DEST}/tessdata")
endforeach()

set(entries "")
foreach(relative bin/tesseract tessdata/spa.traineddata tessdata/eng.traineddata tessdata/osd.traineddata)
  file(SHA256 "${DEST}/${relative}" digest)
  list(APPEND entries "\"${relative}\": \"${digest}\"")
endforeach()
list(JOIN entries ", " joined)
file(WRITE "${DEST}/manifest.json" "{\"files\": {${joined}}}\n")
