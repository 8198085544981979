#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it in the console from a folder of its
# own (by default ./run beside the sources): config.json, logs/ and status/ are created there.
# Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target qivosync

home=${QIVO_RUN_DIR:-$PWD/run}
mkdir -p "$home"
cp build/src/main/qivosync "$home/qivosync"
exec "$home/qivosync"
