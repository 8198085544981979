#!/usr/bin/env bash
# Starts or stops a throwaway MariaDB server for the tests.
#   scripts/test-mariadb.sh start DIR   data in DIR/data, a free port; writes DIR/env with
#                                       MARIADB_HOST, MARIADB_PORT, MARIADB_USER, MARIADB_PSWD
#   scripts/test-mariadb.sh stop DIR
# Runs as root or as an ordinary user; touches nothing outside DIR.
set -euo pipefail

action=${1:?start or stop}
dir=$(realpath -m "${2:?folder}")
user=sync
pswd=syncpass

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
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

case $action in
  start)
    stop
    rm -rf "$dir/data"
    mkdir -p "$dir/data"
    runas=$(id -un)
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$runas" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
    port=$(free_port)
    mariadbd --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
      --socket="$dir/mariadb.sock" --pid-file="$dir/mariadb.pid" --user="$runas" \
      --skip-log-bin --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
      --max-connections=500 >"$dir/server.log" 2>&1 &
    for _ in $(seq 1 300); do
      if mariadb --no-defaults -uroot --socket="$dir/mariadb.sock" -e 'SELECT 1' >/dev/null 2>&1; then
        break
      fi
      sleep 0.1
    done
    mariadb --no-defaults -uroot --socket="$dir/mariadb.sock" <<SQL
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
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
