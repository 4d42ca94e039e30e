#!/bin/bash
# Installs what building and testing the updater needs on Debian or Ubuntu.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

"${as_root[@]}" apt-get update
# apache2 and apache2-utils (htpasswd) serve the tests' update server, over TLS
# with certificates that openssl makes; the curl command line is what the tests
# and the benchmark compare the server's logs and the updater with, and time
# measures the benchmark's memory; mingw-w64
# and dpkg-dev (apt-get source) build the Windows .exe, which wine runs in the tests,
# autoconf, automake and libtool making libsodium's configure script for it and
# xz-utils unpacking libzstd's source;
# clang and libFuzzer build the fuzz targets; libssl-dev's libcrypto computes
# content hashes; libsodium checks signatures, which minisign makes
# (pkg-config finds libsodium); libzstd makes and applies the binary patches
# that carry a changed file as its changes; rsync carries a published tree to
# the web server (and serves as the tests' upload target), and nginx stands in
# for a caching edge in front of the tests' update server.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  build-essential \
  cmake \
  libcurl4-openssl-dev \
  libgtest-dev \
  googletest \
  apache2 \
  apache2-utils \
  openssl \
  curl \
  time \
  ca-certificates \
  g++-mingw-w64-x86-64-posix \
  dpkg-dev \
  autoconf \
  automake \
  libtool \
  xz-utils \
  patch \
  wine \
  wine64 \
  clang \
  libfuzzer-14-dev \
  libssl-dev \
  libsodium-dev \
  libzstd-dev \
  minisign \
  pkg-config \
  rsync \
  nginx
