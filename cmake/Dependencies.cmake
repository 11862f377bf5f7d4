# Finds every external dependency and reports all missing ones in one run.
find_package(PkgConfig REQUIRED)

set(VORLIN_MISSING "")
macro(vorlin_pkg target module debian)
  pkg_check_modules(${target} IMPORTED_TARGET ${module})
  if(NOT ${target}_FOUND)
    list(APPEND VORLIN_MISSING "${module} (Debian: ${debian})")
  endif()
endmacro()

vorlin_pkg(ICU "icu-uc" libicu-dev)
vorlin_pkg(LIBXML2 "libxml-2.0" libxml2-dev)
vorlin_pkg(LIBZIP "libzip" libzip-dev)
vorlin_pkg(PANGOCAIRO "pangocairo" libpango1.0-dev)
vorlin_pkg(PANGOFT2 "pangoft2" libpango1.0-dev)
vorlin_pkg(CAIRO "cairo-pdf" libcairo2-dev)
vorlin_pkg(FONTCONFIG "fontconfig" libfontconfig-dev)
vorlin_pkg(FREETYPE "freetype2" libfreetype-dev)
vorlin_pkg(PNG "libpng" libpng-dev)

find_package(OpenSSL QUIET COMPONENTS Crypto)
if(NOT OpenSSL_FOUND)
  list(APPEND VORLIN_MISSING "OpenSSL libcrypto (Debian: libssl-dev)")
endif()

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  list(APPEND VORLIN_MISSING "nlohmann_json (Debian: nlohmann-json3-dev)")
endif()

# PDFium is not packaged by Debian: scripts/fetch-pdfium.sh places the pinned
# build's libpdfium.so in third_party/pdfium/lib.
find_library(VORLIN_PDFIUM_LIBRARY pdfium PATHS "${PROJECT_SOURCE_DIR}/third_party/pdfium/lib" NO_DEFAULT_PATH)
if(VORLIN_PDFIUM_LIBRARY)
  add_library(Pdfium::pdfium SHARED IMPORTED)
  set_target_properties(Pdfium::pdfium PROPERTIES IMPORTED_LOCATION "${VORLIN_PDFIUM_LIBRARY}")
else()
  list(APPEND VORLIN_MISSING "libpdfium.so (run scripts/fetch-pdfium.sh)")
endif()

if(VORLIN_BUILD_GUI)
  find_package(Qt6 6.4 QUIET COMPONENTS Widgets Svg Test)
  if(NOT Qt6_FOUND OR NOT TARGET Qt6::Widgets)
    list(APPEND VORLIN_MISSING "Qt 6 Widgets (Debian: qt6-base-dev qt6-svg-dev)")
  endif()
endif()

if(VORLIN_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND VORLIN_MISSING "GoogleTest (Debian: libgtest-dev)")
  endif()
endif()

if(VORLIN_MISSING)
  list(JOIN VORLIN_MISSING "\n  " missing)
  message(FATAL_ERROR "Missing dependencies:\n  ${missing}\nRun scripts/setup.sh to install them.")
endif()
