#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - the whole suite on the normal build (CTest starts and stops its own MariaDB server);
#   - a two-minute soak of the agent under load and faults;
#   - the Debian package made from that build, installed, removed and purged on this machine;
#   - the unit tests under ASan+UBSan (only what they need is built with the sanitizers);
#   - every fuzz target for a bounded time;
#   - the Windows leg: the agent cross-built for 64-bit and 32-bit Windows, its unit tests and
#     the service run under Wine.
# The native tests mostly wait on servers and timers, so the builds of the later legs run beside
# them at a low priority. Each leg's time is printed at the end, also when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# One compiler cache for every clone on this machine: paths are taken relative to the clone, so
# a fresh clone in another folder reuses what an earlier run compiled.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/qivosync/ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}

started=$SECONDS
legs=()
time_since() {  # <name> <start in SECONDS>: one line of the summary
  local spent=$((SECONDS - $2))
  printf '%-40s %3d min %02d s' "$1" $((spent / 60)) $((spent % 60))
}
leg() {  # <name> <command...>: runs one leg and keeps its time for the summary
  local name=$1 from=$SECONDS
  shift
  echo "=== $name"
  "$@"
  legs+=("$(time_since "$name" "$from")")
}
summary() {
  local rc=$?
  [[ -n ${other_builds_pid:-} ]] && kill -- "-$other_builds_pid" 2>/dev/null
  echo "=== time of each leg"
  printf '%s\n' "${legs[@]}"
  time_since "whole run" "$started"
  echo
  ((rc == 0)) || echo "=== the run FAILED (exit status $rc)"
}
trap summary EXIT

native_build() {
  cmake --preset default
  cmake --build --preset default -j "$jobs"
}

# The builds of the sanitizer, fuzz and Windows legs, at the lowest priority and in a process
# group of their own, so that a failing run can stop them all.
start_other_builds() {
  setsid nice -n 19 bash -c '
    set -euo pipefail
    cmake --preset asan
    cmake --build --preset asan -j "$0" --target unit_tests
    bash scripts/fuzz.sh build
    bash scripts/test-windows.sh build' "$jobs" >"$other_builds_log" 2>&1 &
  other_builds_pid=$!
}

wait_for_other_builds() {
  local rc=0
  wait "$other_builds_pid" || rc=$?
  other_builds_pid=""
  if ((rc != 0)); then
    echo "the builds of the later legs failed; the end of $other_builds_log:" >&2
    tail -n 60 "$other_builds_log" >&2
    return 1
  fi
}

# Installs the package system-wide, so it needs root; it purges it again on every way out.
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

leg "packages" bash scripts/install-deps.sh --windows
leg "native build" native_build

mkdir -p build
other_builds_log=$PWD/build/other-builds.log
other_builds_from=$SECONDS
start_other_builds

leg "native tests" ctest --preset default -j "$jobs" -LE windows
# Two minutes of load and faults against the agent, checked event by event.
leg "soak" bash scripts/soak.sh 2
leg "Debian package" $SUDO bash scripts/package-check.sh
leg "rest of the other legs' builds" wait_for_other_builds
legs+=("$(time_since "  (those builds, beside the tests)" "$other_builds_from")")

leg "sanitizer unit tests" ctest --preset asan -j "$jobs" -L unit
leg "fuzzing" bash scripts/fuzz.sh run
leg "Windows tests under Wine" bash scripts/test-windows.sh run
