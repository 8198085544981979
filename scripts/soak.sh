#!/usr/bin/env bash
# The soak: the agent with two sites under eight posting clients, idle and trickling connections,
# and faults in turn (MariaDB killed and started again, the central service down or failing, the
# plugin processes killed, the agent killed with SIGKILL and started again, one location changed
# over the API, MariaDB hung with SIGSTOP for 30 s), for the given number
# of minutes (default 2), all on loopback. It then drains the queues, checks every event against
# what its client was told, and prints the figures. Builds what it needs in build/ first.
#
#   bash scripts/soak.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-2}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/qivosync/ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

[[ -f build/CMakeCache.txt ]] || cmake --preset default
cmake --build --preset default -j "$(nproc)" --target soak_test
QIVO_SOAK_MINUTES=$minutes build/tests/soak/soak_test --gtest_brief=1
