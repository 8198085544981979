#!/usr/bin/env bash
# The Windows leg of the tests. `build` installs the mingw-w64 cross compilers and Wine,
# cross-builds the Windows dependencies once per machine (cached outside the clone), and builds
# every target of the 64-bit build and the agent of the 32-bit build, which cannot run on these
# machines (their kernel refuses 32-bit programs), and makes the MSI packages of both. `run` runs
# the 64-bit unit tests under Wine through CTest, then the 64-bit agent as a Windows service under
# Wine end to end, installed with its own verb and with the MSI.
#   bash scripts/test-windows.sh [build|run|all]   (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
what=${1:-all}
started=$SECONDS

export CCACHE_DIR=${CCACHE_DIR:-/var/cache/qivosync/ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}

build() {
  bash scripts/install-deps.sh --windows
  bash scripts/build-windows-deps.sh x86_64
  cmake --preset win64
  cmake --build --preset win64 -j "$jobs"
  bash scripts/build-windows-deps.sh i686
  cmake --preset win32
  cmake --build --preset win32 -j "$jobs" --target qivosync zultarin
  packages
}

# The MSI packages the installer test reads and runs, in build-win64/packages: this version's
# x64 and x86 packages and, in previous/, an x64 package numbered one below to upgrade from.
packages() {
  local began=$SECONDS out=$PWD/build-win64/packages version major minor patch previous
  rm -rf "$out"
  bash scripts/package-windows.sh "$out" >/dev/null
  bash scripts/package-windows.sh --arch x86 "$out" >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win64/CMakeCache.txt)
  IFS=. read -r major minor patch <<<"$version"
  if ((patch > 0)); then previous=$major.$minor.$((patch - 1)); else previous=$major.$((minor - 1)).999; fi
  bash scripts/package-windows.sh --version "$previous" "$out/previous" >/dev/null
  echo "MSI packages ($version, $previous to upgrade from): $((SECONDS - began)) s"
}

run() {
  # A Wine prefix of the build's own and one wineserver kept running for the whole run: starting
  # Wine costs seconds without it, and services would be ended when the last program exits.
  export WINEPREFIX=$PWD/build-win64/wineprefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f $WINEPREFIX/system.reg ]] || wineboot -i
  # A server still up (wineboot's, which ends by itself) is waited for; the prefix's own
  # processes are then started with none of CTest's output, which they would otherwise hold open.
  wineserver -p 2>/dev/null || { wineserver -w && wineserver -p; }
  wine wineboot >/dev/null 2>&1 </dev/null
  trap 'wineserver -k || true' EXIT
  local rc=0
  ctest --preset win64 -L unit -j "$jobs" || rc=$?

  # The Windows agent as a service under Wine, with the native build's MariaDB server,
  # simulator, DBF driver and Go toolchain around it (the test makes a Wine prefix of its own).
  cmake --preset default -DQIVO_WINDOWS_BUILD="$PWD/build-win64" >/dev/null
  cmake --build --preset default -j "$jobs" --target windows_service_e2e_test \
    windows_installer_e2e_test
  # The installer's test (windows_installer_e2e_test) prints its time with the others.
  ctest --preset default -L windows || rc=$?
  return $rc
}

case $what in
  build) build ;;
  run) run ;;
  all) build; run ;;
  *) echo "usage: $0 [build|run|all]" >&2; exit 2 ;;
esac
echo "Windows leg ($what): $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
