#!/bin/bash
# Registers the DBF driver with unixODBC under the name the agent's connection text uses,
# "Microsoft Visual FoxPro Driver", in the system's odbcinst.ini (run as root), or in the
# odbcinst.ini of the folder ODBCSYSINI names. With --remove, withdraws that registration when it
# names this library (a registration of another library under the name is left alone).
#
# usage: register-driver.sh [--remove] [path of libqivodbf.so]
#        (default: /usr/local/lib/qivo/libqivodbf.so)
set -euo pipefail
name="Microsoft Visual FoxPro Driver"
remove=false
if [[ ${1:-} == --remove ]]; then
  remove=true
  shift
fi
library=${1:-/usr/local/lib/qivo/libqivodbf.so}

if $remove; then
  registered=$(odbcinst -q -d -n "$name" 2>/dev/null | sed -n 's/^Driver=//p' || true)
  if [[ -n $registered && $(readlink -f "$registered") == $(readlink -f "$library") ]]; then
    odbcinst -u -d -n "$name"
  fi
  exit 0
fi

if [[ ! -f $library ]]; then
  echo "register-driver.sh: $library does not exist (build and install it first)" >&2
  exit 1
fi
library=$(readlink -f "$library")
# -r keeps one entry however often this runs; the usage count stays 1.
odbcinst -i -d -r <<EOT
[$name]
Description=Qivo DBF driver: FoxPro and Visual FoxPro free tables
Driver=$library
Setup=
FileUsage=1
EOT
odbcinst -q -d -n "$name"
