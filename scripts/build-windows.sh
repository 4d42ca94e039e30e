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
# HTTP/2 through nghttp2) and libsodium (static) for Windows are built once
# each from Debian's source packages into a cache folder keyed by the source
# version (KORVANTH_CACHE, default ~/.cache/korvanth) and reused by later runs.
# Expects what scripts/install-deps.sh installs.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build-windows}
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
cache=${KORVANTH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanth}
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

# libcurl and nghttp2 are pinned, so that two machines build the same .exe:
# the upstream tarball Debian ships as the package's .orig.tar.gz, checked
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

# The newest version of the source package `$1`; it names the cached build.
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# Fetches and unpacks the source package `$1` at version `$2` into `$3`/src.
unpack_source() {
  local package=$1 version=$2 work=$3
  (cd "$work" && apt-get source --download-only "$package=$version" >/dev/null 2>&1) ||
    { echo "build-windows: apt-get source $package=$version failed" >&2; return 1; }
  # dpkg-source warns that it cannot check the signature without a keyring.
  dpkg-source -x "$work/${package}_"*.dsc "$work/src" >"$work/extract.log" 2>&1 ||
    { cat "$work/extract.log" >&2; return 1; }
}

# Debian publishes sources in deb-src lines, which a fresh machine lacks.
enable_sources() {
  local list=/etc/apt/sources.list.d/korvanth-deb-src.sources
  [ -f "$list" ] && return
  "${as_root[@]}" tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${as_root[@]}" apt-get update >/dev/null
}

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
  local version=$revision
  if ! pinned_apt apt-cache showsrc "$package" 2>/dev/null | grep -qx "Version: $revision"; then
    version=$(pinned_apt apt-cache showsrc "$package" 2>/dev/null |
      awk -v up="$upstream" '/^Version:/ && index($2, up "-") == 1 { print $2 }' | sort -V | tail -n 1)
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
  local tarball="$work/${package}_$upstream.orig.tar.gz"
  if [ ! -f "$tarball" ]; then
    cat "$work/fetch.log" >&2
    echo "build-windows: cannot fetch ${package}_$upstream.orig.tar.gz ($package $version, Debian $pinned_release)" >&2
    return 1
  fi
  local found
  found=$(sha256sum "$tarball" | awk '{ print $1 }')
  if [ "$found" != "$sha256" ]; then
    echo "build-windows: ${package}_$upstream.orig.tar.gz has SHA-256 $found, not the pinned $sha256" >&2
    return 1
  fi
  mkdir "$work/src"
  tar -xzf "$tarball" -C "$work/src" --strip-components=1
}

# build_pinned_library PACKAGE UPSTREAM REVISION SHA256 PREFIX [CMAKE_OPTION...]:
# builds the pinned source package PACKAGE (unpack_pinned_source) with CMake
# for Windows, static and in Release, with the options given, and installs it
# into PREFIX once check_built_PACKAGE accepts what was installed.
build_pinned_library() {
  local package=$1 upstream=$2 revision=$3 sha256=$4 prefix=$5
  shift 5
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvanth-$package.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  echo "Building $package $upstream for Windows (once; cached in $prefix)..."
  unpack_pinned_source "$package" "$upstream" "$revision" "$sha256" "$work" || return 1
  cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF "$@" \
    >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; return 1; }
  cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; return 1; }
  rm -rf "$prefix.tmp"
  cmake --install "$work/build" >/dev/null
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

build_sodium() {
  local version=$1 prefix=$2
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvanth-sodium.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  echo "Building libsodium $version for Windows (once; cached in $prefix)..."
  unpack_source libsodium "$version" "$work" || return 1
  # Debian's source holds configure.ac, not the configure script it makes.
  (cd "$work/src" && autoreconf -fi) >"$work/autoreconf.log" 2>&1 ||
    { tail -n 40 "$work/autoreconf.log" >&2; return 1; }
  (cd "$work/src" && ./configure --host=x86_64-w64-mingw32 --prefix="$prefix.tmp" \
    --disable-shared --enable-static --disable-pie CC=x86_64-w64-mingw32-gcc-posix) \
    >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; return 1; }
  make -C "$work/src" -j2 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; return 1; }
  rm -rf "$prefix.tmp"
  make -C "$work/src" install >/dev/null 2>&1 || { echo "build-windows: libsodium install failed" >&2; return 1; }
  mv "$prefix.tmp" "$prefix"
}

# `$1`: a source package; prints the version apt knows, or fails saying so.
require_version() {
  local version
  version=$(source_version "$1")
  if [ -z "$version" ]; then
    echo "build-windows: no $1 source package is known to apt" >&2
    return 1
  fi
  echo "$version"
}

mkdir -p "$cache"
# Worktrees of one user share the cache: one build of the libraries at a time.
exec 9>"$cache/build.lock"
flock 9
enable_sources
sodium_version=$(require_version libsodium)
nghttp2_prefix="$cache/nghttp2-$nghttp2_upstream-mingw-w64-x86_64"
curl_prefix="$cache/curl-$curl_upstream-nghttp2-$nghttp2_upstream-mingw-w64-x86_64"
sodium_prefix="$cache/libsodium-$sodium_version-mingw-w64-x86_64"
# nghttp2: the library only.
[ -f "$nghttp2_prefix/lib/libnghttp2.a" ] ||
  build_pinned_library nghttp2 "$nghttp2_upstream" "$nghttp2_revision" "$nghttp2_sha256" \
    "$nghttp2_prefix" -DENABLE_LIB_ONLY=ON -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF \
    -DENABLE_THREADS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF
# libcurl links nghttp2 where it is: its CMake files record the path.
# NGHTTP2_STATICLIB: nghttp2's header otherwise declares its functions as
# imported from a DLL. pkg-config would find the build machine's nghttp2.
[ -f "$curl_prefix/lib/libcurl.a" ] ||
  build_pinned_library curl "$curl_upstream" "$curl_revision" "$curl_sha256" "$curl_prefix" \
    -DBUILD_CURL_EXE=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_PKGCONFIG=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$nghttp2_prefix/include" \
    -DNGHTTP2_LIBRARY="$nghttp2_prefix/lib/libnghttp2.a" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB
[ -f "$sodium_prefix/lib/libsodium.a" ] || build_sodium "$sodium_version" "$sodium_prefix"
exec 9>&-

# CURL_DIR named: a build folder keeps the libcurl it found first, and the
# pinned one changes with the pins.
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=$curl_prefix;$sodium_prefix" \
  -DCURL_DIR="$curl_prefix/lib/cmake/CURL" "$@" >/dev/null
cmake --build "$build" -j2
echo "built $build/korvanth-updater.exe"
