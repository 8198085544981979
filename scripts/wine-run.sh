#!/usr/bin/env bash
# Runs a program of the Windows build under Wine (the build's CMAKE_CROSSCOMPILING_EMULATOR, so
# CTest runs every test through it). WINEPREFIX names the build's own prefix, made on first use.
# The wineserver stays up a minute after the last program ends: a fresh one costs about two
# seconds per test, and it would end a service as soon as the last ordinary program exits.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# The lock's descriptor is closed for the Wine processes started under it: the wineserver and
# the services outlive this script and would hold the lock for good.
(
  flock 9
  [[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1 9>&-
  # A server started here starts the prefix's own processes (services.exe and the rest) with
  # the next program, and they would inherit its output: a caller reading that output (CTest,
  # $(...)) would wait for them to end. They are started now, with none of our output.
  if wineserver -p60 >/dev/null 2>&1 9>&-; then
    wine wineboot >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
