#!/usr/bin/env bash
# Installs what the build needs, builds the native updater and the Windows .exe
# and runs the tests; then runs them again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target briefly on its corpus. A
# compiler warning fails each of the three builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The Windows .exe, whose end-to-end tests run under wine beside the native ones.
scripts/build-windows.sh build-windows -DKORVANTH_WARNINGS_AS_ERRORS=ON
# The updater players have before they update it, against trees with patches.
reference=$(scripts/build-reference-updater.sh)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTH_WARNINGS_AS_ERRORS=ON \
  -DKORVANTH_WINDOWS_BUILD_DIR="$PWD/build-windows" -DKORVANTH_REFERENCE_UPDATER="$reference"
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTH_SANITIZE=ON \
  -DKORVANTH_WARNINGS_AS_ERRORS=ON
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2

scripts/fuzz.sh 10
