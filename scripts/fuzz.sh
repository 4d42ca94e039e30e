#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60)
# on a scratch copy of its committed corpus in fuzz/corpus/TARGET. Inputs that
# break an invariant or crash are written to build-fuzz/findings/ and the
# script fails. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
targets=(fuzz_local_path fuzz_manifest fuzz_patch_path fuzz_snapshot fuzz_url_escape fuzz_version)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVANTH_FUZZ=ON -DBUILD_TESTING=OFF >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]}"

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  scratch="$build/corpus/$target"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # New inputs go to the scratch folder (the first); the committed corpus is
  # only read.
  echo "fuzzing $target for ${seconds}s"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$build/findings/$target-" "$scratch" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 || { tail -40 "$build/$target.log"; exit 1; }
  tail -1 "$build/$target.log"
done
