#!/usr/bin/env bash
# Prints the cache folder of the cross-built Windows dependencies of one architecture; its name
# carries the pinned source versions, so a version change never reuses an old build.
# Usage: scripts/windows-deps-folder.sh x86_64|i686
set -euo pipefail
cd "$(dirname "$0")/.."
source cmake/toolchains/windows-deps.versions
cache=${QIVO_WIN_DEPS_CACHE:-/var/cache/qivosync/windows-deps}
echo "$cache/${1:?usage: $0 x86_64|i686}-expat-${EXPAT_VERSION}-mariadb-${MARIADB_VERSION#*:}-httplib-${HTTPLIB_VERSION}"
