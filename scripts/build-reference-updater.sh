#!/usr/bin/env bash
# Builds the updater as it was before it knew binary patches, with the tests'
# operator key built in, so that the tests can check that a tree with patches
# still installs byte for byte with an updater players already have.
#
# usage: scripts/build-reference-updater.sh
# Prints the path of the built program (nothing when this clone's history
# lacks the commit). The source is the commit named below, taken from this
# repository's history; the build is kept in the cache folder
# (KORVANTH_CACHE, default ~/.cache/korvanth) keyed by that commit.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KORVANTH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanth}

# The last commit whose updater fetched every changed file whole.
reference=5a024c3957cb840f40016e7163315425e985b001

build="$cache/reference-updater-${reference:0:12}"
program="$build/build/korvanth-updater-signed"
if [ ! -x "$program" ]; then
  # A shallow clone lacks the commit: the tests then say that they were not
  # given this build, and run without it.
  git -C "$repo" cat-file -e "$reference^{commit}" 2>/dev/null || {
    echo "build-reference-updater: commit $reference is not in this clone's history;" \
      "the test of an updater built before patches is skipped" >&2
    exit 0
  }
  rm -rf "$build"
  mkdir -p "$build/src"
  git -C "$repo" archive "$reference" | tar -x -C "$build/src"
  cmake -S "$build/src" -B "$build/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build/build" -j2 --target korvanth-updater-signed >"$build/build.log" 2>&1 ||
    { tail -n 50 "$build/build.log" >&2; exit 1; }
fi
echo "$program"
