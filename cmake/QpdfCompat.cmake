# qpdf before 11.4 declares JSON::JSON_array inside class JSON with
#     virtual ~JSON_array() = default;
# and a std::vector<JSON> member. In C++20 that destructor is constexpr, and
# clang defines a defaulted constexpr virtual override as soon as its class is
# complete, which instantiates ~vector<JSON> while JSON itself is still
# incomplete: with libstdc++ 12 every file that includes a qpdf header stops
# with "arithmetic on a pointer to an incomplete type 'JSON'". g++ defers the
# definition and is not affected; qpdf 11.4 moved the struct out of the class.
#
# When the installed headers do not compile with this compiler, the build
# uses a copy of JSON.hh whose destructor has an empty body instead. It does
# the same, is not constexpr, so nothing is instantiated early; nothing else
# in the header changes, and our code never emits that destructor (the
# struct's vtable, and so its destructor, is libqpdf's). The copy sits in the
# binary directory, in front of the installed headers for everything linking
# PkgConfig::QPDF.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(_vorlin_qpdf_probe [[
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
int main() { return 0; }
]])

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_INCLUDES "${QPDF_INCLUDEDIR}")
check_cxx_source_compiles("${_vorlin_qpdf_probe}" VORLIN_QPDF_HEADERS_BUILD)
cmake_pop_check_state()

if(NOT VORLIN_QPDF_HEADERS_BUILD)
  set(_vorlin_qpdf_json "${QPDF_INCLUDEDIR}/qpdf/JSON.hh")
  set(_vorlin_qpdf_dtor "virtual ~JSON_array() = default;")
  set(_vorlin_qpdf_compat "${PROJECT_BINARY_DIR}/qpdf-compat")
  if(EXISTS "${_vorlin_qpdf_json}")
    file(READ "${_vorlin_qpdf_json}" _vorlin_qpdf_text)
    string(FIND "${_vorlin_qpdf_text}" "${_vorlin_qpdf_dtor}" _vorlin_qpdf_at)
  else()
    set(_vorlin_qpdf_at -1)
  endif()
  if(_vorlin_qpdf_at EQUAL -1)
    message(WARNING "qpdf's headers do not compile with ${CMAKE_CXX_COMPILER_ID} "
                    "${CMAKE_CXX_COMPILER_VERSION} in C++${CMAKE_CXX_STANDARD}, and "
                    "${_vorlin_qpdf_json} is not the one cmake/QpdfCompat.cmake knows how to patch.")
  else()
    string(REPLACE "${_vorlin_qpdf_dtor}" "virtual ~JSON_array() {}" _vorlin_qpdf_text "${_vorlin_qpdf_text}")
    # Written only when it changes, so a reconfigure does not rebuild every
    # file that includes it.
    file(WRITE "${_vorlin_qpdf_compat}/qpdf/JSON.hh.new" "${_vorlin_qpdf_text}")
    file(COPY_FILE "${_vorlin_qpdf_compat}/qpdf/JSON.hh.new" "${_vorlin_qpdf_compat}/qpdf/JSON.hh" ONLY_IF_DIFFERENT)
    file(REMOVE "${_vorlin_qpdf_compat}/qpdf/JSON.hh.new")

    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    set(CMAKE_REQUIRED_INCLUDES "${_vorlin_qpdf_compat}" "${QPDF_INCLUDEDIR}")
    check_cxx_source_compiles("${_vorlin_qpdf_probe}" VORLIN_QPDF_COMPAT_HEADERS_BUILD)
    cmake_pop_check_state()
    if(VORLIN_QPDF_COMPAT_HEADERS_BUILD)
      message(STATUS "qpdf: JSON.hh needs the C++20 fix for this compiler, using ${_vorlin_qpdf_compat}")
      target_include_directories(PkgConfig::QPDF BEFORE INTERFACE "${_vorlin_qpdf_compat}")
    else()
      message(WARNING "qpdf's headers do not compile with ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION} in C++${CMAKE_CXX_STANDARD}, not even with "
                      "the JSON.hh fix of cmake/QpdfCompat.cmake.")
    endif()
  endif()
endif()
