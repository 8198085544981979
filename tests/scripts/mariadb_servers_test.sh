#!/usr/bin/env bash
# Private MariaDB servers of one machine must not touch each other's files. Starts four at once
# through the project's script, then starts one of them again while another holds a temporary
# table in an open session and uses it afterwards: a server's start deletes the "#sql*" files of
# its tmpdir, which breaks both when the servers share one.
#   tests/scripts/mariadb_servers_test.sh SCRIPT WORKDIR
set -uo pipefail

script=${1:?the server script}
work=$(realpath -m "${2:?a work folder}")
servers=(a b c d)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

stop_all() {
  for s in "${servers[@]}"; do bash "$script" stop "$work/$s" >/dev/null 2>&1; done
  [[ -n ${session:-} ]] && kill "$session" 2>/dev/null
}
trap stop_all EXIT
rm -rf "$work"
mkdir -p "$work"

# 1. Four servers started at the same moment all come up.
pids=()
for s in "${servers[@]}"; do
  bash "$script" start "$work/$s" >"$work/$s.start.log" 2>&1 &
  pids+=($!)
done
for i in "${!servers[@]}"; do
  wait "${pids[$i]}" || fail "server ${servers[$i]} did not start: $(tail -n 5 "$work/${servers[$i]}.start.log")"
done

# 2. A session of server a keeps a temporary table while server b starts again, then alters it
# (which renames and rewrites the table's files in a's tmpdir) and reads it back.
sock=$work/a/mariadb.sock
mkfifo "$work/session.in"
mariadb --no-defaults -uroot --socket="$sock" --batch --skip-column-names --unbuffered \
  <"$work/session.in" >"$work/session.out" 2>&1 &
session=$!
exec 3>"$work/session.in"
cat >&3 <<'SQL'
CREATE DATABASE IF NOT EXISTS scratch;
CREATE TEMPORARY TABLE scratch.held (n INT) ENGINE=MyISAM;
INSERT INTO scratch.held VALUES (1), (2), (3);
SELECT 'created';
SQL
for _ in $(seq 1 100); do grep -q created "$work/session.out" && break; sleep 0.1; done
grep -q created "$work/session.out" || fail "the session of server a did not start: $(cat "$work/session.out")"

# The restarted server must not inherit the session's pipe, or the session never sees its end.
bash "$script" stop "$work/b" >/dev/null 2>&1 3>&-
bash "$script" start "$work/b" >"$work/b.restart.log" 2>&1 3>&- || fail "server b did not start again"

cat >&3 <<'SQL'
ALTER TABLE scratch.held ADD INDEX (n);
SELECT CONCAT('rows=', COUNT(*)) FROM scratch.held;
SQL
exec 3>&-
wait "$session"
rc=$?
session=""
grep -q 'rows=3' "$work/session.out" && ((rc == 0)) ||
  fail "server a lost its temporary table when server b started: $(cat "$work/session.out")"

if ((failures)); then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "mariadb_servers: four servers started at once, and a restart left the others' files alone"
