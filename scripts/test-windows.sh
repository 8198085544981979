#!/usr/bin/env bash
# The Windows leg of the tests: installs the mingw-w64 cross compilers and Wine, cross-builds
# the Windows dependencies once per machine (cached outside the clone), builds the 64-bit unit
# tests, the agent and the DBF driver DLL with its setup program, runs the unit tests under Wine
# through CTest, runs the 64-bit agent as a Windows service under Wine end to end, then compiles
# the 32-bit agent, which cannot run on these machines (their kernel refuses 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
# Never wine32: with it installed, `wine` prefers the 32-bit loader and nothing runs here.
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export CCACHE_DIR=${CCACHE_DIR:-/var/cache/qivosync/ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}

bash scripts/build-windows-deps.sh x86_64
cmake --preset win64
cmake --build --preset win64 -j "$jobs" --target unit_tests qivosync zultarin qivodbf qivodbf-setup

# A Wine prefix of the build's own and one wineserver kept running for the whole run: starting
# Wine costs seconds without it, and services would be ended when the last program exits.
export WINEPREFIX=$PWD/build-win64/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[[ -f $WINEPREFIX/system.reg ]] || wineboot -i
# A server still up (wineboot's, which ends by itself) is waited for; the prefix's own processes
# are then started with none of CTest's output, which they would otherwise hold open.
wineserver -p 2>/dev/null || { wineserver -w && wineserver -p; }
wine wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k || true' EXIT
rc=0
ctest --preset win64 -L unit -j "$jobs" || rc=$?

# The Windows agent as a service under Wine, with the native build's MariaDB server, simulator,
# DBF driver and Go toolchain around it (the test makes a Wine prefix of its own).
cmake --preset default -DQIVO_WINDOWS_BUILD="$PWD/build-win64" >/dev/null
cmake --build --preset default -j "$jobs" --target windows_service_e2e_test
ctest --preset default -L windows || rc=$?

bash scripts/build-windows-deps.sh i686
cmake --preset win32
cmake --build --preset win32 -j "$jobs" --target qivosync zultarin || rc=$?

echo "Windows leg: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
exit $rc
