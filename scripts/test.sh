#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on the normal build
# (CTest starts and stops its own MariaDB server), a two-minute soak of the agent under load and
# faults, the Debian package made from that build and installed, removed and purged on this
# machine, then the unit tests under ASan+UBSan (only what they need is built with the
# sanitizers), then every fuzz target for a bounded time, and last the Windows leg: the agent
# cross-built for 64-bit and 32-bit Windows, its unit tests and the service run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# One compiler cache for every clone on this machine: paths are taken relative to the clone, so
# a fresh clone in another folder reuses what an earlier run compiled.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/qivosync/ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
# Two minutes of load and faults against the agent, checked event by event.
bash scripts/soak.sh 2

# Installs the package system-wide, so it needs root; it purges it again on every way out.
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
$SUDO bash scripts/package-check.sh

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target unit_tests
ctest --preset asan -j "$jobs" -L unit

bash scripts/fuzz.sh

bash scripts/test-windows.sh
