#!/usr/bin/env bash
# qivodbf-setup.exe under Wine: "install" enters the qivodbf.dll beside it in the registry's list
# of ODBC drivers (checked with `reg query`, since Wine's odbc32 cannot load a Windows driver),
# a second install leaves one registration, the installer adds a data source through the DLL's
# ConfigDSN, "uninstall" removes the driver, and uninstalling what is not installed fails.
#
# usage: driver_setup_test.sh <qivodbf-setup.exe> <qivodbf.dll> <dbf_config_data_source.exe>
#        (WINEPREFIX set)
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
here=$(cd "$(dirname "$0")/../../.." && pwd)
wine_run=("$here/scripts/wine-run.sh")
key='HKLM\Software\ODBC\ODBCINST.INI\Microsoft Visual FoxPro Driver'
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A folder with a space and a non-ASCII letter, as "C:\Archivos de programa\..." would have.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/Qivo DBF ñ"
mkdir -p "$folder"
cp "$1" "$2" "$folder/"
setup="$folder/$(basename "$1")"
# First, with no output kept: removes what an earlier run may have left, and the Wine processes
# this may start (which outlive it) hold no pipe of ours open.
bash "${wine_run[@]}" "$setup" uninstall >/dev/null 2>&1
expected=$(bash "${wine_run[@]}" winepath -w "$folder/qivodbf.dll" | tr -d '\r')

value() {  # value <name> [key]: the registry value's data, empty when the key or value is missing
  # reg writes into a pipe in the console's OEM code page.
  bash "${wine_run[@]}" reg query "${2:-$key}" /v "$1" 2>/dev/null | iconv -f CP850 -t UTF-8 |
    tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}


for round in 1 2; do
  out=$(bash "${wine_run[@]}" "$setup" install 2>&1) || fail "install $round: $out"
  [[ $(value Driver) == "$expected" ]] || fail "install $round: Driver is '$(value Driver)', not '$expected'"
  [[ $(value Setup) == "$expected" ]] || fail "install $round: Setup is '$(value Setup)'"
  [[ $(value FileUsage) == 1 ]] || fail "install $round: FileUsage is '$(value FileUsage)'"
  [[ $(value UsageCount) == 0x1 ]] || fail "install $round: UsageCount is '$(value UsageCount)'"
done
listed=$(bash "${wine_run[@]}" reg query 'HKLM\Software\ODBC\ODBCINST.INI\ODBC Drivers' | tr -d '\r')
grep -q 'Microsoft Visual FoxPro Driver *REG_SZ *Installed' <<<"$listed" ||
  fail "not in the list of ODBC drivers: $listed"

# A data source of the driver, as the ODBC Administrator adds one: Wine's installer loads the DLL
# named in Setup= and calls its ConfigDSN. Wine 8 leaves SQLWriteDSNToIni and
# SQLRemoveDSNFromIni as stubs, so the data source's Driver entry and its removal are seen only on
# Windows; the keywords ConfigDSN writes itself are seen here.
dsn='HKCU\Software\ODBC\ODBC.INI\Qivo prueba'
out=$(bash "${wine_run[@]}" "$3" add 'DSN=Qivo prueba;SourceType=DBF;SourceDB=C:\datos ñ' 2>&1) ||
  fail "adding a data source: $out"
[[ $(value SourceType "$dsn") == DBF ]] || fail "SourceType is '$(value SourceType "$dsn")'"
[[ $(value SourceDB "$dsn") == 'C:\datos ñ' ]] || fail "SourceDB is '$(value SourceDB "$dsn")'"
out=$(bash "${wine_run[@]}" "$3" add 'SourceType=DBF' 2>&1) && fail "a data source without DSN= was added"
out=$(bash "${wine_run[@]}" "$3" remove 'DSN=Qivo prueba' 2>&1) || fail "removing the data source: $out"
bash "${wine_run[@]}" reg delete "$dsn" /f >/dev/null 2>&1

out=$(bash "${wine_run[@]}" "$setup" uninstall 2>&1) || fail "uninstall: $out"
bash "${wine_run[@]}" reg query "$key" >/dev/null 2>&1 && fail "uninstall left the driver's key"
if out=$(bash "${wine_run[@]}" "$setup" uninstall 2>&1); then
  fail "a second uninstall succeeded: $out"
fi
grep -q "no está instalado" <<<"$out" || fail "a second uninstall said: $out"

# The DLL is missing beside the program: nothing is registered.
rm "$folder/qivodbf.dll"
bash "${wine_run[@]}" "$setup" install >/dev/null 2>&1 && fail "install without the DLL succeeded"
bash "${wine_run[@]}" reg query "$key" >/dev/null 2>&1 && fail "install without the DLL registered it"

((failures == 0)) && echo "driver setup: all checks passed"
exit $((failures > 0))
