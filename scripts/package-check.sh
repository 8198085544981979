#!/usr/bin/env bash
# Makes the Debian package from the native build and proves it on this machine (as root):
# lintian finds no error; dpkg -i installs the files with their owners and modes, enables the
# service and registers the DBF driver, which answers a query through unixODBC; the unit
# passes systemd-analyze verify; dpkg -r keeps what the agent wrote and the settings file; a
# reinstallation finds them and keeps the password set; dpkg -P leaves nothing behind and the
# driver unregistered. Any failed step ends the check with a message and a non-zero status;
# the package is purged on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

driver="Microsoft Visual FoxPro Driver"
program=/usr/lib/qivosync
unit=/lib/systemd/system/QIVOSYNC.service
environment=/etc/qivosync/environment

fail() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}
step() { echo "package-check: $*"; }

[[ $(id -u) -eq 0 ]] || fail "must run as root (it installs and purges the package)"
# A real installation, or a driver of that name this check would replace, is not ours to touch.
if dpkg-query -W -f='${Status}' qivosync 2>/dev/null | grep -qv 'not-installed'; then
  fail "qivosync is installed on this machine already; purge it first (dpkg -P qivosync)"
fi
if odbcinst -q -d -n "$driver" >/dev/null 2>&1; then
  fail "\"$driver\" is registered with unixODBC already; the check would replace it"
fi

# dpkg refuses to run while another installation holds its lock (apt on a shared machine);
# wait for it instead of failing.
dpkg_when_free() {
  local i
  for ((i = 0; i < 600; i++)); do
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1 || break
    sleep 1
  done
  dpkg "$@"
}

work=$(mktemp -d)
cleanup() {
  dpkg_when_free -P qivosync >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

expect_stat() {  # path "mode owner group"
  local seen
  seen=$(stat -c '%a %U %G' "$1") || fail "$1 is missing"
  [[ $seen == "$2" ]] || fail "$1 is $seen, expected $2"
}
expect_gone() {
  local path
  for path in "$@"; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is still there"
  done
}
driver_registered() { odbcinst -q -d | grep -xF "[$driver]" >/dev/null; }

step "building the package"
deb=$(bash scripts/package.sh "$work")
[[ -f $deb ]] || fail "scripts/package.sh made no package"
[[ $(basename "$deb") =~ ^qivosync_[0-9]+\.[0-9]+\.[0-9]+_amd64\.deb$ ]] ||
  fail "unexpected package name $(basename "$deb")"

step "lintian $(basename "$deb")"
lintian --fail-on error --info "$deb" || fail "lintian reports errors"

step "dpkg -i"
dpkg_when_free -i "$deb" 2>&1 | tee "$work/install.txt"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "dpkg -i failed"
if [[ ! -d /run/systemd/system ]]; then
  # Without systemd the installation says that the service did not start, and what to run.
  for line in "qivosync: systemd no esta en marcha en esta maquina: el servicio QIVOSYNC no se arranco." \
    "qivosync:   sudo sh -c 'set -a; . /etc/qivosync/environment; exec /usr/lib/qivosync/qivosync'"; do
    grep -qxF "$line" "$work/install.txt" || fail "dpkg -i without systemd did not say: $line"
  done
fi
for file in qivosync zultarin.exe dbf-reindex register-driver.sh; do
  expect_stat "$program/$file" "755 root root"
done
expect_stat "$program/libqivodbf.so" "644 root root"
expect_stat "$unit" "644 root root"
expect_stat "$environment" "600 root root"
grep -qx 'QIVOSYNC_MYSQL_PSWD=' "$environment" || fail "$environment holds no empty password line"
for folder in /var/lib/qivosync /var/lib/qivosync/status /var/log/qivosync; do
  expect_stat "$folder" "750 root root"
done
[[ $(readlink -f $program/logs) == /var/log/qivosync ]] || fail "$program/logs leads elsewhere"
[[ $(readlink -f $program/status) == /var/lib/qivosync/status ]] || fail "$program/status leads elsewhere"
[[ -L /etc/systemd/system/multi-user.target.wants/QIVOSYNC.service ]] ||
  fail "the service is not enabled"

step "the unit is the one the agent's install verb writes for this folder"
diff -u <(build/tools/service-unit/service-unit unit $program/qivosync) "$unit" ||
  fail "the packaged unit differs from the install verb's"
for directive in Type=notify Restart=on-failure EnvironmentFile=-$environment \
  LimitNOFILE=65536 NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  'ReadWritePaths="/var/lib/qivosync" "/var/log/qivosync"' ReadWritePaths=-/srv; do
  grep -qxF "$directive" "$unit" || fail "$unit lacks $directive"
done
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"

step "the DBF driver is registered and answers through unixODBC"
odbcinst -q -d
driver_registered || fail "odbcinst -q -d does not list $driver"
mkdir "$work/dbf"
/usr/bin/python3 - "$work/dbf" "$driver" <<'PY' || fail "no query through the packaged driver"
import sys, dbf, pyodbc
folder, name = sys.argv[1], sys.argv[2]
table = dbf.Table(folder + "/arts.dbf", "numart N(6,0); desart C(20)", dbf_type="vfp")
table.open(dbf.READ_WRITE)
for n in (1, 2, 3):
    table.append((n, "art %d" % n))
table.close()
connection = pyodbc.connect(
    "Driver={%s}; SourceType=DBF; SourceDB=%s;" % (name, folder), autocommit=True)
count = connection.cursor().execute("SELECT COUNT(*) FROM arts").fetchone()[0]
assert count == 3, count
PY

step "the agent writes through its folder's links"
(cd $program && ./qivosync no-such-verb)
grep -q "Unknown action no-such-verb" /var/log/qivosync/*.error.log ||
  fail "the agent's error log did not reach /var/log/qivosync"
# Typed in another folder, a verb's error reaches the agent's logs, and that folder gets none.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && $program/qivosync other-verb)
grep -q "Unknown action other-verb" /var/log/qivosync/*.error.log ||
  fail "a verb typed in another folder did not log in /var/log/qivosync"
expect_gone "$work/elsewhere/logs" "$work/elsewhere/status"

step "the foreground run the installation names reads the settings file"
echo '{"portsrv":"0","cias":[]}' >$program/config.json
sed -i 's/^QIVOSYNC_MYSQL_PSWD=.*/QIVOSYNC_MYSQL_PSWD="clave con espacios"/' "$environment"
timeout 10 sh -c "set -a; . $environment; exec sh -c 'echo \"\$QIVOSYNC_MYSQL_PSWD\"'" \
  >"$work/foreground.txt"
[[ $(cat "$work/foreground.txt") == "clave con espacios" ]] ||
  fail "sourcing $environment gives '$(cat "$work/foreground.txt")'"
foreground_log=$work/foreground-agent.txt
(set -a && . "$environment" && exec timeout -s INT 3 $program/qivosync) >"$foreground_log" 2>&1 || true
grep -q "Escuchando en http://127.0.0.1:" "$foreground_log" ||
  fail "the foreground run did not serve: $(cat "$foreground_log")"
echo '{"portsrv":"48802","cias":[]}' >$program/config.json
echo '{"sent":{},"received":{}}' >$program/status/demo.json
sed -i 's/^QIVOSYNC_MYSQL_PSWD=.*/QIVOSYNC_MYSQL_PSWD="kept across reinstall"/' "$environment"

step "dpkg -r keeps config.json, status, logs and the settings file"
dpkg_when_free -r qivosync || fail "dpkg -r failed"
dpkg-query -W -f='${Status}\n' qivosync | grep -qx 'deinstall ok config-files' ||
  fail "after dpkg -r the package is $(dpkg-query -W -f='${Status}' qivosync)"
expect_gone "$program" "$unit"
[[ $(cat /var/lib/qivosync/config.json) == '{"portsrv":"48802","cias":[]}' ]] ||
  fail "config.json did not survive dpkg -r"
[[ $(cat /var/lib/qivosync/status/demo.json) == '{"sent":{},"received":{}}' ]] ||
  fail "the status file did not survive dpkg -r"
ls /var/log/qivosync/*.error.log >/dev/null || fail "the logs did not survive dpkg -r"
expect_stat "$environment" "600 root root"
! driver_registered || fail "dpkg -r left $driver registered"

step "a reinstallation finds them and keeps the password"
dpkg_when_free -i "$deb" || fail "dpkg -i after dpkg -r failed"
[[ $(cat $program/config.json) == '{"portsrv":"48802","cias":[]}' ]] ||
  fail "the reinstalled agent does not see its config.json"
grep -qx 'QIVOSYNC_MYSQL_PSWD="kept across reinstall"' "$environment" ||
  fail "the reinstallation overwrote $environment"
[[ -L /etc/systemd/system/multi-user.target.wants/QIVOSYNC.service ]] ||
  fail "the reinstalled service is not enabled"
expect_stat "$environment" "600 root root"
driver_registered || fail "the reinstallation did not register $driver"

step "dpkg -P removes everything"
dpkg_when_free -P qivosync || fail "dpkg -P failed"
dpkg-query -W -f='${Status}' qivosync 2>/dev/null | grep -qv 'not-installed' &&
  fail "the package is still known to dpkg after dpkg -P"
expect_gone "$program" "$unit" /var/lib/qivosync /var/log/qivosync /etc/qivosync \
  /usr/share/qivosync /etc/systemd/system/multi-user.target.wants/QIVOSYNC.service
! driver_registered || fail "dpkg -P left $driver registered"
step "passed"
