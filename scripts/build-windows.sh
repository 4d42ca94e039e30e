#!/usr/bin/env bash
# Cross-builds korvanth-updater.exe for 64-bit Windows with Debian's mingw-w64:
# one self-contained .exe that needs no DLL beyond Windows' own.
#
# usage: scripts/build-windows.sh [BUILD_DIR] [CMAKE_OPTION...]
#   BUILD_DIR defaults to build-windows; the options are passed to CMake, e.g.
#   scripts/build-windows.sh build-windows -DKORVANTH_UPDATE_HOST=updates.example.org \
#     -DKORVANTH_UPDATE_USER=1234567_abcdefgh -DKORVANTH_UPDATE_PASSWORD=ChangeMeNowA123.
#
# nghttp2 (static, the library only), libcurl (static, Schannel for https,
# HTTP/2 through nghttp2), libsodium (static) and libzstd (static, the library
# only) for Windows are built once each from Debian's source packages, at the
# versions pinned below, into a cache folder keyed by those versions
# (KORVANTH_CACHE, default ~/.cache/korvanth) and reused by later runs. The
# script writes nothing outside that folder and BUILD_DIR.
# Expects what scripts/install-deps.sh installs.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build-windows}
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
cache=${KORVANTH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanth}
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

# Every library is pinned, so that two machines build the same .exe: the
# upstream tarball Debian ships as the package's .orig.tar.*, checked
# against its SHA-256 here, and the Debian release and revision it is taken
# from. libcurl must be 8.13.0 or later: before that, its Schannel back end
# built with mingw-w64 offers no ALPN, so no server would agree to HTTP/2.
pinned_release=trixie  # Debian 13
curl_upstream=8.14.1
curl_revision=8.14.1-2+deb13u5
curl_sha256=6766ada7101d292b42b8b15681120acd68effa4a9660935853cf6d61f0d984d4
nghttp2_upstream=1.64.0
nghttp2_revision=1.64.0-1.1+deb13u2
nghttp2_sha256=b452dc69a1fcbc9375389b8b154175d8b7b125cdd713fc426774c2b79a1ebd77
sodium_upstream=1.0.18
sodium_revision=1.0.18-1+deb13u1
sodium_sha256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
# Debian's tarball of libzstd (+dfsg) leaves out upstream's Visual Studio
# projects and the programs' Windows resources; the library and its CMake
# files are all there.
zstd_upstream=1.5.7+dfsg
zstd_revision=1.5.7+dfsg-1
zstd_sha256=0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5

# apt with the pinned release's deb-src lines, kept in the cache: the
# machine's own sources stay as they are.
pinned_apt() {
  local tool=$1
  shift
  "$tool" -o Dir::Etc::SourceList="$cache/apt-$pinned_release/sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$cache/apt-$pinned_release/lists" \
    -o Dir::Cache="$cache/apt-$pinned_release/cache" "$@"
}

# Reads the pinned release's source index, once for each run that builds.
pinned_sources_ready=false
enable_pinned_sources() {
  "$pinned_sources_ready" && return
  local dir="$cache/apt-$pinned_release"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'deb-src [signed-by=%s] http://deb.debian.org/%s %s main\n' \
    "$keyring" debian "$pinned_release" "$keyring" debian-security "$pinned_release-security" \
    >"$dir/sources.list"
  pinned_apt apt-get update >"$dir/update.log" 2>&1 ||
    { cat "$dir/update.log" >&2; echo "build-windows: cannot read Debian $pinned_release's sources" >&2; return 1; }
  pinned_sources_ready=true
}

# Fetches the upstream tarball of the source package `$1` at upstream version
# `$2`, as Debian revision `$3` ships it, checks it against the SHA-256 `$4`
# and unpacks it into `$5`/src. A revision Debian has replaced since is no
# longer listed; another revision of the same upstream version ships the same
# tarball, which the SHA-256 vouches for.
unpack_pinned_source() {
  local package=$1 upstream=$2 revision=$3 sha256=$4 work=$5
  enable_pinned_sources || return 1
  # Read whole before it is searched: a search that stops at the first match
  # would end apt-cache early, failing the pipe.
  local versions version=$revision
  versions=$(pinned_apt apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ { print $2 }')
  if ! grep -qxF "$revision" <<<"$versions"; then
    version=$(awk -v up="$upstream" 'index($0, up "-") == 1' <<<"$versions" | sort -V | tail -n 1)
    if [ -z "$version" ]; then
      echo "build-windows: Debian $pinned_release no longer lists $package $upstream" >&2
      return 1
    fi
  fi
  # Debian's archive sometimes lacks a revision's own files while it still has
  # the upstream tarball, which is all a Windows build takes; so only the
  # tarball's arrival and its SHA-256 decide.
  (cd "$work" && pinned_apt apt-get source --download-only "$package=$version" >"$work/fetch.log" 2>&1) ||
    true
  # Compressed with gzip or xz, as the package's maintainers chose; an
  # upstream signature may lie beside it.
  local tarball="" candidate
  for candidate in "$work/${package}_$upstream.orig.tar."{gz,xz}; do
    [ -f "$candidate" ] && tarball=$candidate
  done
  if [ -z "$tarball" ]; then
    cat "$work/fetch.log" >&2
    echo "build-windows: cannot fetch ${package}_$upstream.orig.tar.gz or .xz ($package $version, Debian $pinned_release)" >&2
    return 1
  fi
  local found
  found=$(sha256sum "$tarball" | awk '{ print $1 }')
  if [ "$found" != "$sha256" ]; then
    echo "build-windows: ${tarball##*/} has SHA-256 $found, not the pinned $sha256" >&2
    return 1
  fi
  mkdir "$work/src"
  tar -xf "$tarball" -C "$work/src" --strip-components=1
}

# build_pinned_library PACKAGE UPSTREAM REVISION SHA256 PREFIX HOW [OPTION...]:
# builds the pinned source package PACKAGE (unpack_pinned_source) for Windows,
# static only, with the options given, and installs it into PREFIX once
# check_built_PACKAGE accepts what was installed. HOW is `cmake:FOLDER` for
# the CMakeLists.txt in the source's FOLDER (`.`: its top), built in Release,
# or `configure` for an autotools source, whose configure script Debian's
# tarball lacks: it is made from configure.ac first.
build_pinned_library() {
  local package=$1 upstream=$2 revision=$3 sha256=$4 prefix=$5 how=$6
  shift 6
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvanth-$package.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  echo "Building $package $upstream for Windows (once; cached in $prefix)..."
  unpack_pinned_source "$package" "$upstream" "$revision" "$sha256" "$work" || return 1
  rm -rf "$prefix.tmp"
  case "$how" in
    cmake:*)
      cmake -S "$work/src/${how#cmake:}" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF "$@" \
        >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; return 1; }
      cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log" >&2; return 1; }
      cmake --install "$work/build" >"$work/install.log" 2>&1 ||
        { tail -n 40 "$work/install.log" >&2; return 1; }
      ;;
    configure)
      (cd "$work/src" && autoreconf -fi) >"$work/autoreconf.log" 2>&1 ||
        { tail -n 40 "$work/autoreconf.log" >&2; return 1; }
      (cd "$work/src" && ./configure --host=x86_64-w64-mingw32 --prefix="$prefix.tmp" \
        --disable-shared --enable-static CC=x86_64-w64-mingw32-gcc-posix "$@") \
        >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; return 1; }
      make -C "$work/src" -j2 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; return 1; }
      make -C "$work/src" install >"$work/install.log" 2>&1 ||
        { tail -n 40 "$work/install.log" >&2; return 1; }
      ;;
    *)
      echo "build-windows: no way to build $package called $how" >&2
      return 1
      ;;
  esac
  "check_built_$package" "$prefix.tmp" || return 1
  mv "$prefix.tmp" "$prefix"
}

check_built_nghttp2() {
  [ -f "$1/lib/libnghttp2.a" ] ||
    { echo "build-windows: nghttp2 installed no static library" >&2; return 1; }
}

# Without nghttp2 libcurl builds just as well; the .exe must not get that one.
check_built_curl() {
  grep -q 'CURL_SUPPORTED_FEATURES "[^"]*HTTP2' "$1/lib/cmake/CURL/CURLConfig.cmake" ||
    { echo "build-windows: libcurl was built without HTTP/2" >&2; return 1; }
}

check_built_libsodium() {
  [ -f "$1/lib/libsodium.a" ] ||
    { echo "build-windows: libsodium installed no static library" >&2; return 1; }
}

check_built_libzstd() {
  [ -f "$1/lib/libzstd.a" ] && [ -f "$1/include/zstd.h" ] ||
    { echo "build-windows: libzstd installed no static library" >&2; return 1; }
}

mkdir -p "$cache"
# Worktrees of one user share the cache: one build of the libraries at a time.
exec 9>"$cache/build.lock"
flock 9
nghttp2_prefix="$cache/nghttp2-$nghttp2_upstream-mingw-w64-x86_64"
curl_prefix="$cache/curl-$curl_upstream-nghttp2-$nghttp2_upstream-mingw-w64-x86_64"
sodium_prefix="$cache/libsodium-$sodium_upstream-mingw-w64-x86_64"
zstd_prefix="$cache/libzstd-$zstd_upstream-mingw-w64-x86_64"
# nghttp2: the library only.
[ -f "$nghttp2_prefix/lib/libnghttp2.a" ] ||
  build_pinned_library nghttp2 "$nghttp2_upstream" "$nghttp2_revision" "$nghttp2_sha256" \
    "$nghttp2_prefix" cmake:. -DENABLE_LIB_ONLY=ON -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF \
    -DENABLE_THREADS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF
# libcurl links nghttp2 where it is: its CMake files record the path.
# NGHTTP2_STATICLIB: nghttp2's header otherwise declares its functions as
# imported from a DLL. pkg-config would find the build machine's nghttp2.
[ -f "$curl_prefix/lib/libcurl.a" ] ||
  build_pinned_library curl "$curl_upstream" "$curl_revision" "$curl_sha256" "$curl_prefix" cmake:. \
    -DBUILD_CURL_EXE=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_PKGCONFIG=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$nghttp2_prefix/include" \
    -DNGHTTP2_LIBRARY="$nghttp2_prefix/lib/libnghttp2.a" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB
[ -f "$sodium_prefix/lib/libsodium.a" ] ||
  build_pinned_library libsodium "$sodium_upstream" "$sodium_revision" "$sodium_sha256" \
    "$sodium_prefix" configure --disable-pie
# libzstd: the library only, in one thread (the updater only decompresses);
# its CMake files lie in build/cmake.
[ -f "$zstd_prefix/lib/libzstd.a" ] ||
  build_pinned_library libzstd "$zstd_upstream" "$zstd_revision" "$zstd_sha256" "$zstd_prefix" \
    cmake:build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
exec 9>&-

# Each library named: a build folder keeps the one it found first, and the
# pinned ones change with the pins.
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=$curl_prefix;$sodium_prefix;$zstd_prefix" \
  -DCURL_DIR="$curl_prefix/lib/cmake/CURL" \
  -Dsodium_INCLUDE_DIR="$sodium_prefix/include" -Dsodium_LIBRARY="$sodium_prefix/lib/libsodium.a" \
  -Dzstd_INCLUDE_DIR="$zstd_prefix/include" -Dzstd_LIBRARY="$zstd_prefix/lib/libzstd.a" \
  "$@" >/dev/null
cmake --build "$build" -j2
echo "built $build/korvanth-updater.exe"
