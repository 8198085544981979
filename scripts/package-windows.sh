#!/usr/bin/env bash
# Makes the Windows installer of the agent from a Windows build and prints its path:
#   x64: qivosync-<version>-x64.msi from build-win64 (the agent, zultarin.exe, dbf-reindex.exe,
#        the DBF ODBC driver qivodbf.dll and qivodbf-setup.exe);
#   x86: qivosync-<version>-x86.msi from build-win32 (the agent and zultarin.exe: those sites
#        keep Microsoft's 32-bit FoxPro driver).
# Both carry the installer's own custom actions (tools/msi-actions), which are not installed.
# The build must exist (scripts/test-windows.sh build, or the win64/win32 presets); what it
# lacks of the package's targets is built.
#
# usage: scripts/package-windows.sh [--arch x64|x86] [--version X.Y.Z] [output folder]
#   --version  the package's version instead of the build's (an older number makes the package
#              an upgrade test starts from); the programs stay those of the build.
#
# Layout, service, driver and settings: packaging/windows/qivosync.wxs. The programs go in
# stripped (the debugging symbols stay in the build folder); wixl makes the MSI, and msibuild
# adds what wixl cannot say (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arch=x64
version=
while (($#)); do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    -*) echo "usage: $0 [--arch x64|x86] [--version X.Y.Z] [output folder]" >&2; exit 2 ;;
    *) break ;;
  esac
done
out=$(realpath "${1:-$repo}")

case $arch in
  x64) build=$repo/build-win64 triplet=x86_64-w64-mingw32
    targets=(qivosync zultarin dbf-reindex qivodbf qivodbf-setup msi-actions)
    files=(src/main/qivosync.exe dbf/zultarin.exe tools/dbf-reindex/dbf-reindex.exe dbf/qivodbf.dll
      dbf/qivodbf-setup.exe tools/msi-actions/qivosync-msi-actions.dll) ;;
  x86) build=$repo/build-win32 triplet=i686-w64-mingw32
    targets=(qivosync zultarin msi-actions)
    files=(src/main/qivosync.exe dbf/zultarin.exe tools/msi-actions/qivosync-msi-actions.dll) ;;
  *) echo "package-windows.sh: --arch is x64 or x86" >&2; exit 2 ;;
esac
[[ -f $build/build.ninja ]] || { echo "package-windows.sh: no Windows build in $build" >&2; exit 1; }
cmake --build "$build" -j "${QIVO_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null

if [[ -z $version ]]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fi
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
  echo "package-windows.sh: version '$version' is not X.Y.Z" >&2; exit 1; }
msi=$out/qivosync-$version-$arch.msi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for file in "${files[@]}"; do
  mkdir -p "$stage/$(dirname "$file")"
  "$triplet-strip" --strip-unneeded -o "$stage/$file" "$build/$file"
done

# wixl names sources relative to the folder it runs in.
mkdir -p "$out"
(cd "$stage" && wixl -a "$arch" -D Version="$version" -D Arch="$arch" -o "$stage/package.msi" \
  "$repo/packaging/windows/qivosync.wxs")

# What wixl 0.101 has no attribute for, written into the tables directly:
# - the settings are secure properties, so that a deployment that elevates (group policy, a
#   management tool) still hands them to the installation;
# - the registry keys of the driver and of the event-log source are deleted whole at removal
#   (a Registry row named "-"), as odbccp32 and the agent's own `uninstall` delete them;
# - the actions that carry the MySQL password hide their data from the log (HideTarget, which
#   wixl leaves out);
# - the agent's `stop` before the service is stopped runs in the data folder (a type-34 action:
#   the working folder and the command line);
# - only the system and the administrators reach the data folder (config.json holds the MySQL
#   password) and the service's Parameters key (the settings, the password among them): an SDDL
#   in MsiLockPermissionsEx, which names them by SID and so holds on a Spanish Windows too
#   (protected, so nothing is inherited from ProgramData, where every user may read);
# - the data folder is never removed by the installer itself (a permanent component): removal
#   keeps config.json, status and logs unless REMOVEDATA=1.
# msidbComponentAttributesPermanent, with the 64-bit flag the x64 package's components carry.
permanent=16
[[ $arch == x64 ]] && permanent=$((256 + 16))
settings="MYSQLPSWD;SCHEMAHOST;ADMINFROM;HTTPMAXBODY;HEALTHTHRESHOLD;PLUGINTIMEOUT;REMOVEDATA"
queries=(
  "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;$settings' WHERE \`Property\` = 'SecureCustomProperties'"
  "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('EventLogSourceKey', 2, 'SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QIVOSYNC', '-', 'EventLogSource')"
  "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('ParametersKey', 2, 'SYSTEM\\CurrentControlSet\\Services\\QIVOSYNC\\Parameters', '-', 'Settings')"
  "UPDATE \`Component\` SET \`Attributes\` = $permanent WHERE \`Component\` = 'DataFolder'"
  "UPDATE \`CustomAction\` SET \`Type\` = $((51 + 2048 + 8192)) WHERE \`Action\` = 'KeepMysqlPswd' OR \`Action\` = 'HandOverMysqlPswd' OR \`Action\` = 'ForgetMysqlPswd' OR \`Action\` = 'ForgetSavedMysqlPswd' OR \`Action\` = 'ForgetHandedOver' OR \`Action\` = 'ForgetActionData'"
  "UPDATE \`CustomAction\` SET \`Type\` = $((1 + 1024 + 2048 + 8192)) WHERE \`Action\` = 'StoreMysqlPassword'"
  "UPDATE \`CustomAction\` SET \`Type\` = $((34 + 64 + 1024 + 2048)), \`Source\` = 'DATAFOLDER', \`Target\` = '\"[#QivosyncExe]\" stop' WHERE \`Action\` = 'StopServiceAndWait'"
)
locked="D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"
parameters=$(msiinfo export "$stage/package.msi" Registry | awk -F'\t' '$4 == "QIVOSYNC_DATA_DIR" { print $1 }')
queries+=(
  "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` CHAR(0) NOT NULL LOCALIZABLE, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
  "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LockDataFolder', 'DATAFOLDER', 'CreateFolder', '$locked')"
  "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LockParameters', '$parameters', 'Registry', '$locked')"
)
if [[ $arch == x64 ]]; then
  queries+=("INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('DriverKey', 2, 'SOFTWARE\\ODBC\\ODBCINST.INI\\Microsoft Visual FoxPro Driver', '-', 'Driver')")
fi
for query in "${queries[@]}"; do msibuild "$stage/package.msi" -q "$query"; done
mv "$stage/package.msi" "$msi"
echo "$msi"
