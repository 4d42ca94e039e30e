# Finds libsodium and provides the imported target sodium::sodium.
#
# pkg-config knows where a native libsodium lives; when cross-compiling it
# would describe the build machine's library instead, so there, and wherever
# pkg-config is missing, the header and library are looked for below
# CMAKE_PREFIX_PATH (e.g. the static Windows build of scripts/build-windows.sh).
# Sets sodium_FOUND, sodium_INCLUDE_DIR and sodium_LIBRARY.

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_sodium QUIET libsodium)
  endif()
endif()

find_path(sodium_INCLUDE_DIR sodium.h HINTS ${PC_sodium_INCLUDEDIR} ${PC_sodium_INCLUDE_DIRS})
find_library(sodium_LIBRARY NAMES sodium libsodium HINTS ${PC_sodium_LIBDIR} ${PC_sodium_LIBRARY_DIRS})

if(PC_sodium_VERSION)
  set(sodium_VERSION ${PC_sodium_VERSION})
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(sodium REQUIRED_VARS sodium_LIBRARY sodium_INCLUDE_DIR
  VERSION_VAR sodium_VERSION)
mark_as_advanced(sodium_INCLUDE_DIR sodium_LIBRARY)

if(sodium_FOUND AND NOT TARGET sodium::sodium)
  add_library(sodium::sodium UNKNOWN IMPORTED)
  set_target_properties(sodium::sodium PROPERTIES
    IMPORTED_LOCATION "${sodium_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${sodium_INCLUDE_DIR}")
  # Without SODIUM_STATIC, sodium.h on Windows declares its functions as
  # imported from a DLL, which a static libsodium.a does not provide; its
  # random numbers come from advapi32.
  if(WIN32 AND sodium_LIBRARY MATCHES "\\.a$" AND NOT sodium_LIBRARY MATCHES "\\.dll\\.a$")
    set_target_properties(sodium::sodium PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
      INTERFACE_LINK_LIBRARIES advapi32)
  endif()
endif()
