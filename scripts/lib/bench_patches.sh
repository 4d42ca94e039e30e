# The rows of binary patches, sourced by scripts/bench.sh once its helpers
# and its native updaters are there. Each version is published twice, with
# patches (the publisher's default) and with --patches 0, and a player one
# version behind updates from each:
#   - the updater itself shipped as the game's Program/Korvanth.exe, built
#     twice with other compiled-in settings (without and with an operator's
#     key, which moves code and data; stripped), 1.01 the first and 1.02 the
#     second: the bytes fetched with patches against without (goal: at most
#     0.10);
#   - a 256 MiB other file (less when the bench's MiB argument is smaller)
#     whose next version changes 200 scattered 4 KiB blocks and inserts 1 MiB
#     in the middle: the bytes fetched against the file's size (goal: at most
#     0.03), the updater's time with the patch against its time fetching the
#     file whole, the best of three each (goal: at most 1.5 times), and its
#     peak memory in both (goal with the patch: at most the base's size plus
#     32 MiB).

# seeded_bytes SEED COUNT: COUNT bytes that SEED alone determines, so that
# every run measures the same files.
seeded_bytes() {
  { openssl enc -aes-256-ctr -nosalt -pbkdf2 -pass "pass:$1" </dev/zero 2>/dev/null || true; } |
    head -c "$2"
}

# publish_versions NAME PATCHES STAGING...: the tree $work/www-NAME at 1.00
# and a version from each staging folder, made with --patches PATCHES; sets
# add_seconds to the time the last add took.
publish_versions() {
  local name=$1 patches=$2 stage start
  shift 2
  quietly "init-$name" "$publish" init "$work/www-$name" 1.00
  for stage in "$@"; do
    start=$(now)
    quietly "add-$name-${stage##*/}" "$publish" add "$work/www-$name" "$stage" --patches "$patches"
    add_seconds=$(elapsed "$start" "$(now)")
  done
}

# update_one_version NAME PATH BASE NEW: an installation at 1.01 holding BASE
# at PATH, brought to 1.02 from the tree www-NAME on a server of its own,
# after every earlier write reached the disk; sets what run_updater sets and
# server_bytes, and updater_failure too when PATH did not become NEW.
update_one_version() {
  local name=$1 path=$2 base=$3 new=$4 root=$work/install-patches
  make_installation "$root"
  mkdir -p "$(dirname "$root/$path")"
  cp "$base" "$root/$path"
  printf '1.01' >"$root/Data/data_version.bin"
  sync
  start_server "$work/www-$name" "$port"
  run_updater http "$root" 1.02
  stop_server
  [ -n "$updater_failure" ] || cmp -s "$new" "$root/$path" || updater_failure="$path is not 1.02's"
  rm -rf "$root"
}

# check_goal WHAT VALUE LIMIT: a note when VALUE is above LIMIT or missing.
check_goal() {
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v != "-" && v != "" && v + 0 <= l + 0) }' ||
    notes+=("$1: ${2:--}, the goal is at most $3")
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
kib() { awk -v b="$1" 'BEGIN { printf "%.1f KiB", b / 1024 }'; }

# describe_patch NAME: the size of the patches in the tree www-NAME's 1.02.
describe_patch() {
  find "$work/www-$1/game_data/1.02" -path '*/patches/*' -type f -printf '%s\n' |
    awk '{ t += $1; n++ } END { if (n) printf "its patch %d bytes", t
                                else printf "no patch kept (the one made was not under half the file)" }'
}

# ---- The updater shipped as the game's executable, two builds.
heading "Patches: the updater as Program/Korvanth.exe, built twice"
stage=$work/stage-exe
mkdir -p "$stage-1/Program" "$stage-2/Program"
# The two builds differ only in their compiled-in settings: the second has
# the operator's key, and a stripped build differs in most of its bytes.
strip -o "$stage-1/Program/Korvanth.exe" "$repo/build/korvanth-updater-for-tests"
strip -o "$stage-2/Program/Korvanth.exe" "$repo/build/korvanth-updater-signed"
publish_versions exe 3 "$stage-1" "$stage-2"
publish_versions exe-whole 0 "$stage-1" "$stage-2"
exe_bytes=$(stat -c %s "$stage-2/Program/Korvanth.exe")
exe_patch=$(describe_patch exe)
update_one_version exe Program/Korvanth.exe "$stage-1/Program/Korvanth.exe" "$stage-2/Program/Korvanth.exe"
patched_bytes=$server_bytes patched_failure=$updater_failure patched_kib=$updater_kib
update_one_version exe-whole Program/Korvanth.exe "$stage-1/Program/Korvanth.exe" "$stage-2/Program/Korvanth.exe"
exe_ratio=-
[ -n "$patched_failure$updater_failure" ] || exe_ratio=$(ratio "$patched_bytes" "$server_bytes" 3)
row "updater build 1.01->1.02, bytes" "${patched_failure:+failed}${patched_failure:-$(kib "$patched_bytes") fetched}" \
  "${updater_failure:+failed}${updater_failure:-$(kib "$server_bytes") whole}" "$exe_ratio (bytes)" "-" \
  "$((patched_kib / 1024)) / $((updater_kib / 1024)) MiB"
notes+=("updater build as Korvanth.exe: the file $exe_bytes bytes ($(kib "$exe_bytes")), $exe_patch")
[ -z "$patched_failure" ] || notes+=("updater build, with patches: the updater failed: $patched_failure")
[ -z "$updater_failure" ] || notes+=("updater build, --patches 0: the updater failed: $updater_failure")
check_goal "updater build, bytes fetched with patches / without" "$exe_ratio" 0.10
rm -rf "$stage-1" "$stage-2" "$work/www-exe" "$work/www-exe-whole"

# ---- A large other file with scattered changes and an insertion.
pak_mib=$((mebibytes < 256 ? mebibytes : 256))
pak_bytes=$((pak_mib << 20))
heading "Patches: a $pak_mib MiB other file, 200 blocks of 4 KiB changed and 1 MiB inserted"
stage=$work/stage-pak
mkdir -p "$stage-1/Extras" "$stage-2/Extras"
base=$stage-1/Extras/data.pak
new=$stage-2/Extras/data.pak
seeded_bytes base "$pak_bytes" >"$base"
# The changed copy: block i of 200 lies somewhere in the i-th two-hundredth
# of the file, and the insertion goes in at the middle.
cp "$base" "$work/pak-changed"
seeded_bytes blocks $((200 * 4096)) >"$work/pak-blocks"
stride=$((pak_bytes / 4096 / 200))
for i in $(seq 0 199); do
  dd if="$work/pak-blocks" of="$work/pak-changed" bs=4096 skip="$i" seek=$((i * stride + i * 7919 % stride)) \
    count=1 conv=notrunc status=none
done
{
  head -c $((pak_bytes / 2)) "$work/pak-changed"
  seeded_bytes insert $((1 << 20))
  tail -c +$((pak_bytes / 2 + 1)) "$work/pak-changed"
} >"$new"
rm -f "$work/pak-changed" "$work/pak-blocks"
publish_versions pak 3 "$stage-1" "$stage-2"
pak_add_seconds=$add_seconds
publish_versions pak-whole 0 "$stage-1" "$stage-2"
notes+=("$pak_mib MiB file: add of its next version took $pak_add_seconds s with patches, $add_seconds s with --patches 0; $(describe_patch pak)")

# Three runs on each side, taken in turns: the best time and the highest
# memory count.
best_patched= best_whole= patched_kib=0 whole_kib=0 patched_failure= whole_failure=
for attempt in 1 2 3; do
  update_one_version pak Extras/data.pak "$base" "$new"
  patched_failure=$updater_failure patched_bytes=$server_bytes
  [ -z "$patched_failure" ] || break
  best_patched=$(best "$best_patched" "$updater_seconds")
  [ "$updater_kib" -le "$patched_kib" ] || patched_kib=$updater_kib
  update_one_version pak-whole Extras/data.pak "$base" "$new"
  whole_failure=$updater_failure
  [ -z "$whole_failure" ] || break
  best_whole=$(best "$best_whole" "$updater_seconds")
  [ "$updater_kib" -le "$whole_kib" ] || whole_kib=$updater_kib
done
rm -rf "$stage-1" "$stage-2" "$work/www-pak" "$work/www-pak-whole"
pak_ratio=- time_ratio=-
[ -n "$patched_failure" ] || pak_ratio=$(ratio "$patched_bytes" "$pak_bytes" 3)
[ -n "$patched_failure$whole_failure" ] || time_ratio=$(ratio "$best_patched" "$best_whole")
row "$pak_mib MiB other file, bytes" "${patched_failure:+failed}${patched_failure:-$(mib "$patched_bytes") fetched}" \
  "$(mib "$pak_bytes") file" "$pak_ratio (bytes)" "-" "-"
row "$pak_mib MiB other file, time" "${patched_failure:+failed}${patched_failure:-$best_patched s, patches}" \
  "${whole_failure:+failed}${whole_failure:-$best_whole s, none}" "$time_ratio (time)" "-" \
  "$((patched_kib / 1024)) / $((whole_kib / 1024)) MiB"
[ -z "$patched_failure" ] || notes+=("$pak_mib MiB file, with patches: the updater failed: $patched_failure")
[ -z "$whole_failure" ] || notes+=("$pak_mib MiB file, --patches 0: the updater failed: $whole_failure")
check_goal "$pak_mib MiB file, bytes fetched with patches / the file's size" "$pak_ratio" 0.03
check_goal "$pak_mib MiB file, the updater's time with the patch / whole" "$time_ratio" 1.5
[ -n "$patched_failure" ] ||
  check_goal "$pak_mib MiB file, the updater's peak memory with the patch in MiB (the base's size plus 32)" \
    "$(awk -v k="$patched_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$((pak_mib + 32))"
