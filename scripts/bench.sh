#!/usr/bin/env bash
# Measures the updater against the curl command line, both fetching through
# the tests' Apache httpd on loopback:
#   - one large file: times, throughput and the updater's peak memory;
#   - a version of 500 CD titles of 16 KiB behind korvanth-delay-proxy, a link
#     with a round-trip time: over HTTP/1.1, and over TLS, where the updater
#     may use HTTP/2; curl on HTTP/1.1 with 4 transfers at once, and over TLS
#     also on HTTP/2 with 100 streams at once. The native updater and the
#     Windows .exe under wine each get these rows.
#   - a player 30 versions behind, each version a new 1 MiB executable and
#     metrics file: the bytes the updater fetched against the bytes installed,
#     with the server's snapshot and without;
#   - binary patches (scripts/lib/bench_patches.sh): the updater itself as the
#     game's executable, built twice, and a 256 MiB other file with scattered
#     changes, each against the same versions published without patches;
#   - --verify over an installation of 1,000 files of 1 MiB against sha256sum
#     over the same files in one run.
# The updater is the real program, built for this run's port in build-bench/
# (the .exe by scripts/build-windows.sh; where that fails, a note says why and
# the .exe's rows are left out).
#
# usage: scripts/bench.sh [MiB [RTT_MS]]   (defaults 512 and 20; run
#        scripts/test.sh once first, for the packages and build/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
script=bench
source "$repo/scripts/lib/serve.sh"
mebibytes=${1:-512}
rtt_ms=${2:-20}
titles=500
title_bytes=16384
# What `korvanth_bench serve` protects its tree with.
user=bench
password=Bench-Password.1
helper=$repo/build/korvanth_bench
proxy=$repo/build/korvanth-delay-proxy
publish=$repo/build/korvanth-publish
ca_dir=$repo/build-bench/ca

start_work

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# ratio A B [DIGITS]: A / B with DIGITS decimals (2 unless given).
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (b > 0) printf "%.*f", d, a / b; else print "-" }'; }

# Waits until `file` holds a line starting with `word`, while `pid` lives.
wait_for_line() {
  local file=$1 word=$2 pid=$3
  wait_while_alive "$pid" grep -q "^$word" "$file" 2>/dev/null && return 0
  echo "bench: no \"$word\" from process $pid:" >&2
  cat "$file" >&2
  exit 1
}

# start_server ROOT PORT [CA_DIR]: the tests' Apache on PORT (0: any free
# one); sets server_pid, server_port and server_out.
server_count=0
start_server() {
  server_count=$((server_count + 1))
  server_out=$work/server-$server_count.out
  "$helper" serve "$@" >"$server_out" 2>&1 &
  server_pid=$!
  background+=("$server_pid")
  wait_for_line "$server_out" ready "$server_pid"
  server_port=$(awk '/^ready/ { print $2 }' "$server_out")
}

# Stops it; sets server_report to what it saw and server_bytes to the body
# bytes it sent.
stop_server() {
  stop_process "$server_pid"
  server_bytes=$(awk '/^bytes/ { print $2 }' "$server_out")
  server_report=$(awk '/^connections/ { c = $2 } /^requests/ { r = r sprintf(", %s %s", $2, $3) }
                       END { printf "%s connections%s requests", c, r }' "$server_out")
}

# start_proxy UPSTREAM_PORT: the link, on the port the updaters are built for.
start_proxy() {
  proxy_out=$work/proxy.out
  rm -f "$work/proxy.count"
  "$proxy" "$port" "$1" "$rtt_ms" "$work/proxy.count" >"$proxy_out" 2>&1 &
  proxy_pid=$!
  background+=("$proxy_pid")
  wait_for_line "$proxy_out" listening "$proxy_pid"
}

# Stops it; sets proxy_connections to how many connections it accepted.
stop_proxy() {
  stop_process "$proxy_pid"
  proxy_connections=$(cat "$work/proxy.count")
}

# A port that nothing listens on, the same from run to run when it can be,
# so the updaters need no rebuilding.
port=
for candidate in $(seq 47300 47399); do
  if ! port_is_open "$candidate"; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "bench: no free port in 47300-47399" >&2; exit 1; }

echo "Building (one job at a time)..."
quietly configure cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The patch rows ship the updater without and with the tests' key as a game.
quietly build cmake --build build -j1 --target korvanth_bench korvanth-delay-proxy korvanth-publish \
  korvanth-updater-for-tests korvanth-updater-signed
quietly authority "$helper" authority "$ca_dir"
windows_failure=
for scheme in http https; do
  set_updater_settings "$scheme://127.0.0.1:$port"
  quietly "configure-$scheme" cmake -S . -B "build-bench/$scheme" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${updater_settings[@]}" -DKORVANTH_CA_FILE="$ca_dir/ca.crt"
  quietly "build-$scheme" cmake --build "build-bench/$scheme" -j1 --target korvanth-updater
  # Wine's drive Z: is the Linux root.
  [ -n "$windows_failure" ] || scripts/build-windows.sh "build-bench/windows-$scheme" \
    "${updater_settings[@]}" -DKORVANTH_CA_FILE="Z:$ca_dir/ca.crt" >"$work/windows-$scheme.log" 2>&1 ||
    windows_failure=$({ grep -m 1 -A 1 -E 'Could NOT|error:' "$work/windows-$scheme.log" ||
                        tail -n 1 "$work/windows-$scheme.log"; } | tr -s ' \n' ' ' | sed 's/^ //')
done
if [ -z "$windows_failure" ]; then
  wine_prefix=$repo/build-bench/wine-prefix
  wine_env=(env -u DISPLAY LC_ALL=C.UTF-8 WINEPREFIX="$wine_prefix" WINEDEBUG=-all
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")
  wine=("${wine_env[@]}" /usr/lib/wine/wine64)
  [ -f "$wine_prefix/system.reg" ] || quietly wine-prefix "${wine[@]}" wineboot -i
  # A server left from before would make the cold start a warm one.
  "${wine_env[@]}" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  start=$(now)
  quietly wine-cold "${wine[@]}" cmd /c exit
  wine_cold=$(elapsed "$start" "$(now)")
  # Wine's server runs for the whole bench, as Windows' own services do: the
  # .exe's rows time the program, not the start of wine. It starts once the
  # server of the cold start has gone, and a first program starts its services.
  quietly wine-wait "${wine_env[@]}" /usr/lib/wine/wineserver -w
  "${wine_env[@]}" /usr/lib/wine/wineserver -f -p >"$work/wineserver.log" 2>&1 &
  background+=("$!")
  quietly wine-warm "${wine[@]}" cmd /c exit
fi

# make_installation DIR: a fresh installation at 1.00.
make_installation() {
  mkdir -p "$1/Data" "$1/Updater"
  printf '1.00' >"$1/Data/data_version.bin"
}

# run_updater BUILD INSTALLATION [VERSION [ARGUMENT]]: sets updater_seconds,
# updater_kib and updater_failure (empty when it brought the installation to
# VERSION, 1.01 unless given). BUILD is a folder of build-bench/; windows-*
# ones run the .exe under wine, whose memory is wine's too.
run_updater() {
  local program="$repo/build-bench/$1/korvanth-updater" root=$2 version=${3:-1.01} start end status=0
  case "$1" in windows-*) program="$program.exe" ;; esac
  # The updater works on the folder above its own, so it runs from a copy in
  # the installation's Updater folder, as players keep it.
  cp "$program" "$root/Updater/"
  local command=("$root/Updater/$(basename "$program")")
  case "$1" in windows-*) command=("${wine[@]}" "${command[@]}") ;; esac
  start=$(now)
  (cd "$root/Updater" && /usr/bin/time -f %M -o "$work/time.out" "${command[@]}" ${4:+"$4"} </dev/null \
    >"$work/updater.out" 2>"$work/updater.err") || status=$?
  end=$(now)
  updater_seconds=$(elapsed "$start" "$end")
  updater_kib=$(tail -n 1 "$work/time.out")
  updater_failure=
  if [ "$status" -ne 0 ] || [ "$(cat "$root/Data/data_version.bin")" != "$version" ]; then
    updater_failure=$(grep -h -m 1 'error:' "$work/updater.out" "$work/updater.err" || true)
    updater_failure="exit $status${updater_failure:+: $updater_failure}"
  fi
}

# run_curl ARGUMENTS...: sets curl_seconds and curl_failure. With curl_flush
# set to a file, its flush to disk counts too, as the updater's does.
run_curl() {
  local start end status=0
  start=$(now)
  curl -sS --no-progress-meter -f -u "$user:$password" "$@" 2>"$work/curl.err" || status=$?
  [ "$status" -ne 0 ] || [ -z "${curl_flush:-}" ] || sync "$curl_flush" || status=$?
  end=$(now)
  curl_seconds=$(elapsed "$start" "$end")
  curl_failure=
  [ "$status" -eq 0 ] || curl_failure="exit $status: $(head -n 1 "$work/curl.err")"
}

rows=()
notes=()
# row SCENARIO UPDATER CURL RATIO CONNECTIONS MEMORY
row() { rows+=("$(printf '%-32s %-20s %-20s %-14s %-12s %s' "$@")"); }

# ---- One large file, straight from httpd.
heading "A ${mebibytes} MiB file"
stage=$work/stage-large
mkdir -p "$stage/Songs/Bench/Big"
head -c "$((mebibytes << 20))" /dev/zero >"$stage/Songs/Bench/Big/Big.ogg"
quietly init-large "$publish" init "$work/www-large" 1.00
quietly add-large "$publish" add "$work/www-large" "$stage"
rm -rf "$stage"
# The disk's speed varies from one run to the next: each side gets three runs,
# taken in turns, and its best counts.
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }
rate() { awk -v m="$mebibytes" -v s="$1" 'BEGIN { printf "%.0f MiB/s", m / s }'; }

# large_file WHAT: one row for the version as it is now served.
large_file() {
  local best_updater= best_curl= best_kib=0 attempt large_updater large_curl large_ratio=-
  start_server "$work/www-large" "$port"
  for attempt in 1 2 3; do
    make_installation "$work/install-large"
    run_updater http "$work/install-large"
    rm -rf "$work/install-large"
    [ -z "$updater_failure" ] || break
    best_updater=$(best "$best_updater" "$updater_seconds")
    [ "$updater_kib" -le "$best_kib" ] || best_kib=$updater_kib
    curl_flush="$work/Big.ogg" run_curl -o "$work/Big.ogg" \
      "http://127.0.0.1:$port/game_data/1.01/Songs/Big/Big.ogg"
    rm -f "$work/Big.ogg"
    [ -z "$curl_failure" ] || break
    best_curl=$(best "$best_curl" "$curl_seconds")
  done
  updater_seconds=${best_updater:-$updater_seconds} curl_seconds=${best_curl:-${curl_seconds:-}}
  stop_server
  large_updater="${updater_failure:-$updater_seconds s, $(rate "$updater_seconds")}"
  large_curl="${curl_failure:-$curl_seconds s, $(rate "$curl_seconds")}"
  [ -n "$updater_failure$curl_failure" ] ||
    large_ratio="$(ratio "$curl_seconds" "$updater_seconds") (speed)"
  row "$mebibytes MiB, $1" "$large_updater" "$large_curl" "$large_ratio" "-" \
    "$((best_kib / 1024)) MiB"
  [ -z "$updater_failure" ] || notes+=("large file, $1: the updater failed: $updater_failure")
  [ -z "$curl_failure" ] || notes+=("large file, $1: curl failed: $curl_failure")
}
# With its index the updater checks the file's SHA-256 as it arrives; a tree
# without indexes is what it fetched before indexes existed.
large_file "http, indexed"
rm -f "$work/www-large/game_data/1.01/1.01_index.txt"
large_file "http, no index"
rm -rf "$work/www-large"

# ---- Many small files behind a round-trip time.
heading "$titles CD titles of $((title_bytes / 1024)) KiB, round trip $rtt_ms ms"
stage=$work/stage-small
mkdir -p "$stage/CDTitles"
head -c "$((titles * title_bytes))" /dev/urandom |
  split -b "$title_bytes" -a 3 -d --additional-suffix=.png - "$stage/CDTitles/title_"
quietly init-small "$publish" init "$work/www-small" 1.00
quietly add-small "$publish" add "$work/www-small" "$stage"
rm -rf "$stage"
list=$work/www-small/game_data/1.01/1.01_cdtitles.txt
[ "$(wc -l <"$list")" -eq "$titles" ] || { echo "bench: $list lacks titles" >&2; exit 1; }

# small_curl SCHEME NAME CURL_OPTIONS...: curl fetching every title through
# the link; sets curl_seconds[NAME], curl_connections[NAME] and curl_failure.
declare -A curl_seconds_of curl_connections_of
small_curl() {
  local scheme=$1 name=$2
  shift 2
  if [ "$scheme" = https ]; then start_server "$work/www-small" 0 "$ca_dir"; else start_server "$work/www-small" 0; fi
  mkdir -p "$work/curl-small"
  while IFS= read -r title; do
    printf 'url = "%s://127.0.0.1:%s/game_data/1.01/CDTitles/%s.png"\noutput = "%s/%s.png"\n' \
      "$scheme" "$port" "$title" "$work/curl-small" "$title"
  done <"$list" >"$work/curl-small.config"
  start_proxy "$server_port"
  run_curl --parallel "$@" -K "$work/curl-small.config"
  stop_proxy
  [ -n "$curl_failure" ] || [ "$(ls "$work/curl-small" | wc -l)" -eq "$titles" ] ||
    curl_failure="fetched $(ls "$work/curl-small" | wc -l) files"
  rm -rf "$work/curl-small"
  stop_server
  if [ -n "$curl_failure" ]; then
    notes+=("curl $name: failed: $curl_failure")
  else
    curl_seconds_of[$name]=$curl_seconds
    curl_connections_of[$name]=$proxy_connections
  fi
}
small_curl http h1 --http1.1 --parallel-max 4
small_curl https h1 --http1.1 --parallel-max 4 --cacert "$ca_dir/ca.crt"
small_curl https h2 --http2 --parallel-max 100 --cacert "$ca_dir/ca.crt"

# small_files BUILD SCHEME CURL_NAME...: a row for the updater of BUILD
# against each of curl's runs named, a server of its own.
small_files() {
  local build=$1 scheme=$2 name ratio_text updater_text memory label=native
  shift 2
  case "$build" in windows-*) label=windows ;; esac
  if [ "$scheme" = https ]; then start_server "$work/www-small" 0 "$ca_dir"; else start_server "$work/www-small" 0; fi
  start_proxy "$server_port"
  make_installation "$work/install-small"
  run_updater "$build" "$work/install-small"
  rm -rf "$work/install-small"
  stop_proxy
  stop_server
  updater_text=${updater_failure:+failed}
  memory="$((updater_kib / 1024)) MiB"
  [ "$label" = native ] || memory="- (wine)"
  for name in "$@"; do
    ratio_text=-
    [ -n "$updater_failure" ] || [ -z "${curl_seconds_of[$name]:-}" ] ||
      ratio_text="$(ratio "$updater_seconds" "${curl_seconds_of[$name]}") (time)"
    row "$titles x $((title_bytes / 1024)) KiB, $scheme, $label" "${updater_text:-$updater_seconds s}" \
      "${curl_seconds_of[$name]:-failed} s ($name)" "$ratio_text" \
      "$proxy_connections / ${curl_connections_of[$name]:--}" "$memory"
  done
  [ -z "$updater_failure" ] || notes+=("$build: the updater failed: $updater_failure")
  notes+=("$build: the server saw $server_report")
}
small_files http http h1
small_files https https h1 h2
if [ -z "$windows_failure" ]; then
  small_files windows-http http h1
  small_files windows-https https h1 h2
  # What of the .exe's times is wine's own start.
  start=$(now)
  quietly wine-start "${wine[@]}" cmd /c exit
  notes+=("wine takes $(elapsed "$start" "$(now)") s to start a program and end it with its server running (the .exe's rows), $wine_cold s from cold")
else
  notes+=("the Windows .exe did not build, so its rows are left out: $windows_failure")
fi

# ---- A player 30 versions behind: each file fetched once. Random files never
# patch, so they are published without patches.
versions=30
heading "$versions versions, each a new 1 MiB executable and metrics file"
quietly init-catchup "$publish" init "$work/www-catchup" 1.00
for v in $(seq "$versions"); do
  stage=$work/stage-catchup
  mkdir -p "$stage/Program" "$stage/Themes/Velmoor"
  head -c $((1 << 20)) /dev/urandom >"$stage/Program/Korvanth.exe"
  head -c $((1 << 20)) /dev/urandom >"$stage/Themes/Velmoor/metrics.ini"
  quietly "add-catchup-$v" "$publish" add "$work/www-catchup" "$stage" --patches 0
  rm -rf "$stage"
done
last=$(cat "$work/www-catchup/game_data/actual_version.txt")
# catch_up WHAT: one row for the tree as it is now served.
catch_up() {
  local installed fetched text
  start_server "$work/www-catchup" "$port"
  make_installation "$work/install-catchup"
  run_updater http "$work/install-catchup" "$last"
  installed=$(cat "$work/install-catchup/Program/Korvanth.exe" \
    "$work/install-catchup/Themes/Velmoor/metrics.ini" | wc -c)
  rm -rf "$work/install-catchup"
  stop_server
  fetched=$server_bytes
  text="$(awk -v b="$fetched" 'BEGIN { printf "%.1f MiB", b / 1048576 }') fetched"
  row "$versions versions behind, $1" "${updater_failure:+failed}${updater_failure:-$text}" \
    "$(awk -v b="$installed" 'BEGIN { printf "%.1f MiB installed", b / 1048576 }')" \
    "$(ratio "$fetched" "$installed") (bytes)" "-" "$((updater_kib / 1024)) MiB"
  [ -z "$updater_failure" ] || notes+=("catch-up, $1: the updater failed: $updater_failure")
}
catch_up "snapshot"
find "$work/www-catchup/game_data" -name '*_snapshot.txt*' -delete
catch_up "no snapshot"
rm -rf "$work/www-catchup"

# ---- Binary patches against the same versions without them.
source "$repo/scripts/lib/bench_patches.sh"

# ---- --verify over 1 GiB in 1,000 files against sha256sum.
files=1000
heading "--verify over $files files of 1 MiB"
stage=$work/stage-verify
mkdir -p "$stage/CDTitles"
head -c "$((files << 20))" /dev/urandom |
  split -b $((1 << 20)) -a 4 -d --additional-suffix=.png - "$stage/CDTitles/big_"
quietly init-verify "$publish" init "$work/www-verify" 1.00
quietly add-verify "$publish" add "$work/www-verify" "$stage"
rm -rf "$stage"
start_server "$work/www-verify" "$port"
make_installation "$work/install-verify"
run_updater http "$work/install-verify"
verify_failure=$updater_failure
best_verify= best_sum=
for attempt in 1 2 3; do
  [ -z "$verify_failure" ] || break
  run_updater http "$work/install-verify" 1.01 --verify
  verify_failure=$updater_failure
  grep -q "All $files files are whole" "$work/updater.out" ||
    verify_failure=${verify_failure:-"$(tail -n 3 "$work/updater.out" | head -n 1)"}
  best_verify=$(best "$best_verify" "$updater_seconds")
  start=$(now)
  (cd "$work/install-verify" && sha256sum CDTitles/*.png >/dev/null)
  end=$(now)
  best_sum=$(best "$best_sum" "$(elapsed "$start" "$end")")
done
stop_server
rm -rf "$work/install-verify" "$work/www-verify"
row "--verify, $files x 1 MiB" "${verify_failure:+failed}${verify_failure:-$best_verify s}" \
  "sha256sum ${best_sum:--} s" "$(ratio "$best_verify" "$best_sum") (time)" "-" \
  "$((updater_kib / 1024)) MiB"
[ -z "$verify_failure" ] || notes+=("verify: the updater failed: $verify_failure")

heading "Results (round trip $rtt_ms ms for the small files; curl h1: HTTP/1.1, 4 at once; h2: HTTP/2, 100 at once; connections: updater / curl;
patch rows: the updater with patches in the updater column, with --patches 0 in curl's or the file's size, memory with / without)"
printf '%-32s %-20s %-20s %-14s %-12s %s\n' scenario updater curl updater/curl connections "updater memory"
printf '%s\n' "${rows[@]}"
printf '%s\n' "${notes[@]}"
