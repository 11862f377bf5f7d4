# Install layout (prefix /usr for the Debian package):
#   bin/vorlin-reader, bin/vorlin-convert,          run path $ORIGIN/../lib/vorlin-reader
#   bin/vorlin-pdf-worker                           (the PDF worker, started by the other two)
#   lib/vorlin-reader/libvorlin-desktop.so, libpdfium.so, make-ocr-runtime.sh
#   lib/vorlin-reader/ocr-runtime/                  made at install time (component ocr-runtime),
#                                                   by the package's postinst for the .deb
#   share/vorlin-reader/resources/                  icon, theme images, fonts (links to Debian's)
#   share/applications, share/icons/hicolor, share/metainfo
set(VORLIN_PRIVATE_DIR lib/vorlin-reader)

if(VORLIN_BUILD_GUI)
  set_target_properties(vorlin-reader vorlin-convert vorlin-pdf-worker
                        PROPERTIES INSTALL_RPATH "$ORIGIN/../${VORLIN_PRIVATE_DIR}")
  install(TARGETS vorlin-reader vorlin-convert vorlin-pdf-worker RUNTIME DESTINATION bin COMPONENT program)
  install(TARGETS vorlin-desktop LIBRARY DESTINATION ${VORLIN_PRIVATE_DIR} COMPONENT program)
  install(FILES "${VORLIN_PDFIUM_LIBRARY}" DESTINATION ${VORLIN_PRIVATE_DIR} COMPONENT program)
  install(PROGRAMS packaging/make-ocr-runtime.sh DESTINATION ${VORLIN_PRIVATE_DIR} COMPONENT program)

  install(DIRECTORY resources/ DESTINATION share/vorlin-reader/resources COMPONENT program
          PATTERN samples EXCLUDE)
  # The fonts are Debian's own files, linked rather than copied.
  foreach(face IN LISTS VORLIN_FONT_FACES)
    install(CODE "
      set(fonts \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/vorlin-reader/resources/fonts\")
      file(MAKE_DIRECTORY \"\${fonts}\")
      file(CREATE_LINK \"${VORLIN_FONT_${face}}\" \"\${fonts}/${face}\" SYMBOLIC)"
      COMPONENT program)
  endforeach()

  install(FILES packaging/vorlin-reader.desktop DESTINATION share/applications COMPONENT program)
  install(FILES resources/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME vorlin-reader.svg
          COMPONENT program)
  install(FILES packaging/io.github.vorlinreader.VorlinReader.metainfo.xml DESTINATION share/metainfo
          COMPONENT program)

  install(CODE "
    execute_process(COMMAND sh \"${VORLIN_MAKE_OCR_RUNTIME}\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VORLIN_PRIVATE_DIR}/ocr-runtime\"
                    \"${VORLIN_TESSERACT}\" \"${VORLIN_TESSDATA}\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ocr-runtime)

  # The Debian package: the program component only; the OCR runtime is made
  # from Debian's Tesseract by the postinst.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vorlin-reader)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Vorlin Reader <equipo@vorlinreader.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "versiones de lectura con el inicio de cada palabra en negrita")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};VorlinReader;program;/")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6, libqt6gui6, libqt6core6, libqt6network6, libqt6svg6, qt6-qpa-plugins, qt6-translations-l10n, libxml2, libicu72, libzip4, libqpdf29, \
libpango-1.0-0, libpangocairo-1.0-0, libpangoft2-1.0-0, libcairo2, libfreetype6, libharfbuzz0b, \
libharfbuzz-subset0, libfontconfig1, libpng16-16, libssl3, zlib1g, libstdc++6, libc6, \
tesseract-ocr, tesseract-ocr-spa, tesseract-ocr-eng, tesseract-ocr-osd, fonts-dejavu-core, fonts-dejavu-extra")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/prerm;${PROJECT_SOURCE_DIR}/packaging/triggers")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
