#!/usr/bin/env bash
# Registers the DBF driver with unixODBC under the name the agent's connection text uses,
# "Microsoft Visual FoxPro Driver", in the system's odbcinst.ini (run as root), or in the
# odbcinst.ini of the folder ODBCSYSINI names.
#
# usage: register-driver.sh [path of libqivodbf.so]   (default: /usr/local/lib/qivo/libqivodbf.so)
set -euo pipefail
library=${1:-/usr/local/lib/qivo/libqivodbf.so}
if [[ ! -f $library ]]; then
  echo "register-driver.sh: $library does not exist (build and install it first)" >&2
  exit 1
fi
library=$(readlink -f "$library")
# -r keeps one entry however often this runs; the usage count stays 1.
odbcinst -i -d -r <<EOT
[Microsoft Visual FoxPro Driver]
Description=Qivo DBF driver: FoxPro and Visual FoxPro free tables
Driver=$library
Setup=
FileUsage=1
EOT
odbcinst -q -d -n "Microsoft Visual FoxPro Driver"
