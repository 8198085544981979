#!/usr/bin/env bash
# Starts, runs or stops a private MariaDB server kept in one folder. Every MariaDB server of the
# project (tests, soak, benchmarks, the demo of scripts/run.sh) is started through this script,
# so each one has all of its files inside its folder:
#   DIR/data          the data folder          DIR/tmp           its temporary files
#   DIR/mariadb.sock  the socket               DIR/mariadb.pid   the process id
# The temporary folder matters: a MariaDB server deletes every "#sql*" file of its tmpdir when it
# starts, so two servers sharing /tmp destroy each other's temporary tables and bootstraps.
#
#   scripts/test-mariadb.sh start DIR   a fresh data folder, a free port, the test account; the
#                                       server runs in the background and DIR/env gets
#                                       MARIADB_HOST, MARIADB_PORT, MARIADB_USER, MARIADB_PSWD,
#                                       MARIADB_SOCKET
#   scripts/test-mariadb.sh stop DIR    stops the server that `start` left running
#   scripts/test-mariadb.sh install DIR makes the data folder unless it is there already
#   scripts/test-mariadb.sh exec DIR PORT [mariadbd options...]
#                                       becomes the server of DIR on PORT (the caller owns the
#                                       process: it is mariadbd itself, not a shell around it)
# Runs as root or as an ordinary user; touches nothing outside DIR.
set -euo pipefail

action=${1:?start, stop, install or exec}
dir=$(realpath -m "${2:?folder}")
user=sync
pswd=syncpass
runas=$(id -un)

# A free port below the range the system hands out for bind(0) and outgoing connections: the
# tests' other servers and clients take theirs from that range, so none of them can take this
# port while its server is stopped for a restart.
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randint(10000, max(10001, low - 1))
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
else:
    raise SystemExit("no free port")
PY
}

install_data() {
  mkdir -p "$dir/data" "$dir/tmp"
  [[ -d $dir/data/mysql ]] && return 0
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --user="$runas" --auth-root-authentication-method=normal --skip-test-db \
    >"$dir/install.log" 2>&1; then
    tail -n 20 "$dir/install.log" >&2
    echo "test-mariadb.sh: mariadb-install-db failed in $dir" >&2
    return 1
  fi
}

exec_server() {  # <port> [options...]
  local port=$1
  shift
  mkdir -p "$dir/tmp"
  exec mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --port="$port" \
    --bind-address=127.0.0.1 --socket="$dir/mariadb.sock" --pid-file="$dir/mariadb.pid" \
    --user="$runas" --skip-log-bin "$@"
}

stop() {
  if [[ -f $dir/mariadb.pid ]]; then
    local pid
    pid=$(cat "$dir/mariadb.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/mariadb.pid"
  fi
}

client() { mariadb --no-defaults -uroot --socket="$dir/mariadb.sock" "$@"; }

case $action in
  start)
    stop
    rm -rf "$dir/data" "$dir/tmp"
    install_data
    port=$(free_port)
    exec_server "$port" --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
      --max-connections=500 >"$dir/server.log" 2>&1 &
    for _ in $(seq 1 300); do
      client -e 'SELECT 1' >/dev/null 2>&1 && break
      sleep 0.1
    done
    if ! client -e 'SELECT 1' >/dev/null 2>&1; then
      tail -n 20 "$dir/server.log" >&2
      echo "test-mariadb.sh: the server of $dir did not start" >&2
      exit 1
    fi
    client <<SQL
CREATE USER IF NOT EXISTS '$user'@'%' IDENTIFIED BY '$pswd';
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$pswd';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
    cat >"$dir/env" <<ENV
MARIADB_HOST=127.0.0.1
MARIADB_PORT=$port
MARIADB_USER=$user
MARIADB_PSWD=$pswd
MARIADB_SOCKET=$dir/mariadb.sock
ENV
    echo "MariaDB ready on 127.0.0.1:$port"
    ;;
  stop)
    stop
    ;;
  install)
    install_data
    ;;
  exec)
    exec_server "${3:?port}" "${@:4}"
    ;;
  *)
    echo "usage: $0 start|stop|install|exec DIR [PORT options...]" >&2
    exit 2
    ;;
esac
