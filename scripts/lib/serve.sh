# The set-up that scripts/demo.sh and scripts/bench.sh share, sourced by both:
# a scratch folder that goes at the end together with every server started
# for it, commands whose output is shown only when they fail, loopback ports,
# waiting for a server to be ready, and the settings of an updater built for
# a server on this machine.
#
# A script sets `script` (the name its messages start with), `user` and
# `password` (the web server's credentials) before it calls these.

# Makes $work, a scratch folder readable by the web server (httpd serves it as
# www-data when started as root); when the script ends, every process in
# `background` is stopped and the folder is removed.
start_work() {
  work=$(mktemp -d "/tmp/korvanth-$script.XXXXXX")
  chmod 755 "$work"
  background=()
  trap stop_everything EXIT
  trap "exit 130" INT TERM
}

stop_everything() {
  local pid
  for pid in "${background[@]}"; do stop_process "$pid"; done
  rm -rf "$work"
}

# stop_process PID: asks the process in `background` to end, waits for it
# (killing it after 10 s) and forgets it.
stop_process() {
  local pid=$1 kept=() other
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for other in "${background[@]}"; do [ "$other" = "$pid" ] || kept+=("$other"); done
  background=("${kept[@]}")
}

# quietly NAME COMMAND...: runs COMMAND with its output in $work/NAME.log,
# shown only when it fails, which ends the script.
quietly() {
  local log="$work/$1.log"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "$script: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

heading() { printf '\n==== %s\n' "$*"; }

# port_is_open PORT: whether something accepts connections on PORT of the
# loopback.
port_is_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wait_while_alive PID COMMAND...: polls COMMAND until it succeeds, for at
# most 15 s and only while the process PID lives; fails otherwise.
wait_while_alive() {
  local pid=$1
  shift
  for _ in $(seq 150); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# set_updater_settings HOST: sets `updater_settings` to the CMake options of
# an updater (without the tests) that fetches from HOST with $user and
# $password.
set_updater_settings() {
  updater_settings=(-DBUILD_TESTING=OFF "-DKORVANTH_UPDATE_HOST=$1"
                    "-DKORVANTH_UPDATE_USER=$user" "-DKORVANTH_UPDATE_PASSWORD=$password")
}
