# Finds libzstd and provides the imported target zstd::zstd.
#
# pkg-config knows where a native libzstd lives; when cross-compiling it
# would describe the build machine's library instead, so there, and wherever
# pkg-config is missing, the header and library are looked for below
# CMAKE_PREFIX_PATH (e.g. the static Windows build of scripts/build-windows.sh).
# libzstd's own CMake package is not asked: not every build of it installs
# one, and its target names differ between its shared and static forms.
# Sets zstd_FOUND, zstd_VERSION, zstd_INCLUDE_DIR and zstd_LIBRARY.

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_zstd QUIET libzstd)
  endif()
endif()

find_path(zstd_INCLUDE_DIR zstd.h HINTS ${PC_zstd_INCLUDEDIR} ${PC_zstd_INCLUDE_DIRS})
find_library(zstd_LIBRARY NAMES zstd libzstd zstd_static HINTS ${PC_zstd_LIBDIR} ${PC_zstd_LIBRARY_DIRS})

# The header says which version it declares, natively and cross-built alike.
if(zstd_INCLUDE_DIR AND EXISTS "${zstd_INCLUDE_DIR}/zstd.h")
  file(STRINGS "${zstd_INCLUDE_DIR}/zstd.h" zstd_VERSION_LINES
       REGEX "^#define ZSTD_VERSION_(MAJOR|MINOR|RELEASE) +[0-9]+")
  foreach(part MAJOR MINOR RELEASE)
    string(REGEX REPLACE ".*#define ZSTD_VERSION_${part} +([0-9]+).*" "\\1" zstd_VERSION_${part}
           "${zstd_VERSION_LINES}")
  endforeach()
  set(zstd_VERSION "${zstd_VERSION_MAJOR}.${zstd_VERSION_MINOR}.${zstd_VERSION_RELEASE}")
  unset(zstd_VERSION_LINES)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(zstd REQUIRED_VARS zstd_LIBRARY zstd_INCLUDE_DIR
  VERSION_VAR zstd_VERSION)
mark_as_advanced(zstd_INCLUDE_DIR zstd_LIBRARY)

if(zstd_FOUND AND NOT TARGET zstd::zstd)
  add_library(zstd::zstd UNKNOWN IMPORTED)
  set_target_properties(zstd::zstd PROPERTIES
    IMPORTED_LOCATION "${zstd_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${zstd_INCLUDE_DIR}")
  # A static libzstd compresses on threads of its own where it was built to,
  # so it needs the thread library, which a shared one brings along.
  if(zstd_LIBRARY MATCHES "\\.a$" AND NOT zstd_LIBRARY MATCHES "\\.dll\\.a$")
    find_package(Threads REQUIRED)
    set_target_properties(zstd::zstd PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)
  endif()
endif()
