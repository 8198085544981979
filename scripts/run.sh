#!/usr/bin/env bash
# Installs what is missing, builds the agent, and runs a whole branch office on this machine from
# a folder of its own (by default ./run beside the sources, or $QIVO_RUN_DIR):
#   - a private MariaDB server, data in <run>/mariadb, on 127.0.0.1:48803;
#   - the simulator of the central service TRELVOS with the demo sites and schemas, on
#     127.0.0.1:48810 (it also serves the base-schema download);
#   - the project's DBF driver registered with unixODBC for this folder (<run>/odbc, through
#     ODBCSYSINI) under the name the agent's connection text uses;
#   - two sites of the demo company, each with its own MySQL database and its own folder of
#     FoxPro tables made from the demo schemas: "demo" (api key demo-sucursal-centro, DBF folder
#     <run>/dbf-demo) and "demo-norte" (api key demo-sucursal-norte, <run>/dbf-demo-norte);
#     on the first run a config.json naming both and a MySQL account with a password made for
#     this folder;
#   - then the agent in the console, its API on port 48802. An event posted for one site reaches
#     the other site's MySQL database and FoxPro tables within about ten seconds.
# Ctrl+C stops the agent; the simulator and the MariaDB server stop with it. Data, logs, status
# and config.json stay in the folder for the next run.
#
# Settings (environment):
#   QIVO_RUN_DIR         the run folder (./run)
#   QIVO_RUN_PORT        the agent's API port (48802)
#   QIVO_RUN_MYSQL_PORT  the MariaDB server's port (48803)
#   QIVO_RUN_SIM_PORT    the simulator's port (48810)
#   QIVO_RUN_SKIP_BUILD  1: neither install packages nor build, use what build/ holds
# Every run writes the ports it uses into the folder's config.json, so a folder made earlier
# follows the ports of this run.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

if [[ ${QIVO_RUN_SKIP_BUILD:-0} != 1 ]]; then
  bash scripts/install-deps.sh
  cmake --preset default
  targets=(qivosync trelvos-sim zultarin qivodbf dbf-tables dbf-reindex)
  cmake --build --preset default -j "$(nproc)" --target "${targets[@]}"
fi

home=${QIVO_RUN_DIR:-$source_dir/run}
agent_port=${QIVO_RUN_PORT:-48802}
mysql_port=${QIVO_RUN_MYSQL_PORT:-48803}
sim_port=${QIVO_RUN_SIM_PORT:-48810}
data=$home/mariadb
mkdir -p "$home" "$data"
cp build/src/main/qivosync "$home/qivosync"
# The month-table program the agent runs for every missing monthly cfdi table.
cp build/dbf/zultarin.exe "$home/zultarin.exe"

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
trap cleanup EXIT

# --- the MariaDB server -------------------------------------------------------------------
if ! port_free "$mysql_port"; then
  echo "El puerto $mysql_port ya esta en uso: detenga ese servidor o use QIVO_RUN_MYSQL_PORT" >&2
  exit 1
fi
first_db_run=0
if [[ ! -d $data/data/mysql ]]; then
  first_db_run=1
  bash scripts/test-mariadb.sh install "$data"
fi
bash scripts/test-mariadb.sh exec "$data" "$mysql_port" >"$data/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  mariadb --no-defaults -uroot --socket="$data/mariadb.sock" -e 'SELECT 1' >/dev/null 2>&1 && break
  sleep 0.1
done
if ! mariadb --no-defaults -uroot --socket="$data/mariadb.sock" -e 'SELECT 1' >/dev/null 2>&1; then
  echo "El servidor MariaDB no arranco; vea $data/server.log" >&2
  exit 1
fi
# The agent's account: a password of this folder, never one written in the sources.
password_file=$data/sync-password
if [[ ! -s $password_file ]]; then
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$password_file")
fi
password=$(cat "$password_file")
if ((first_db_run)) || [[ ! -f $data/account-created ]]; then
  mariadb --no-defaults -uroot --socket="$data/mariadb.sock" <<SQL
CREATE USER IF NOT EXISTS 'sync'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS 'sync'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'sync'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO 'sync'@'localhost';
FLUSH PRIVILEGES;
SQL
  touch "$data/account-created"
fi

# --- the simulator of the central service ---------------------------------------------------
if ! port_free "$sim_port"; then
  echo "El puerto $sim_port ya esta en uso: use QIVO_RUN_SIM_PORT" >&2
  exit 1
fi
build/tools/trelvos-sim/trelvos-sim --host 127.0.0.1 --port "$sim_port" \
  --data "$source_dir/tools/trelvos-sim/data" >"$home/trelvos-sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening on' "$home/trelvos-sim.log" 2>/dev/null && break; sleep 0.1; done
export QIVOSYNC_SCHEMA_HOST=http://127.0.0.1:$sim_port

# --- the DBF driver ------------------------------------------------------------------------------
# Registered for this folder only; on a real machine dbf/install/register-driver.sh registers it
# system-wide once (see the README).
export ODBCSYSINI=$home/odbc
mkdir -p "$ODBCSYSINI"
touch "$ODBCSYSINI/odbc.ini"
export ODBCINI=$ODBCSYSINI/odbc.ini
bash dbf/install/register-driver.sh build/dbf/libqivodbf.so >/dev/null

# --- the demo sites -----------------------------------------------------------------------------
# Each site's FoxPro tables: every table of the demo schemas that is missing (cfdi.dbf is the
# template of the monthly tables, which the agent makes with zultarin.exe at start).
for site in dbf-demo dbf-demo-norte; do
  mkdir -p "$home/$site"
  build/tools/dbf-tables/dbf-tables "$home/$site" "$source_dir/tools/trelvos-sim/data/esquemaqivo.json" \
    "$source_dir/tools/trelvos-sim/data/custom.json" >/dev/null
done
# The first run writes config.json; every run sets its ports (the agent's, MariaDB's, and the
# simulator's in each site's apihost) to those of this run and leaves the rest as it is.
(umask 077 && /usr/bin/python3 - "$home/config.json" "$mysql_port" "$password" "$home" "$sim_port" \
  "$agent_port" <<'PY'
import json, os, sys
path, mysql_port, password, home, sim_port, agent_port = sys.argv[1:]
apihost = "http://127.0.0.1:" + sim_port
if os.path.exists(path):
    with open(path) as f:
        config = json.load(f)
else:
    config = {
        "mysql": {"host": "127.0.0.1", "user": "sync", "pswd": password},
        "cias": [
            {"name": "demo", "dirdbf": home + "/dbf-demo", "apikey": "demo-sucursal-centro",
             "plugin": ""},
            {"name": "demo-norte", "dirdbf": home + "/dbf-demo-norte",
             "apikey": "demo-sucursal-norte", "plugin": ""},
        ],
    }
config["portsrv"] = agent_port
config.setdefault("mysql", {})["port"] = mysql_port
for cia in config.get("cias") or []:
    if cia.get("apihost", apihost).startswith("http://127.0.0.1:"):
        cia["apihost"] = apihost
with open(path + ".new", "w") as f:
    json.dump(config, f, indent=2)
os.replace(path + ".new", path)
PY
)
echo "Demo: API http://127.0.0.1:$agent_port, MariaDB 127.0.0.1:$mysql_port, simulador http://127.0.0.1:$sim_port"

# --- the agent ----------------------------------------------------------------------------------
# Ctrl+C reaches the agent, which stops after its 5-second pause and exits 0; then the rest is
# stopped. An agent that could not start (its port taken, say) ends this script with its status.
status=0
"$home/qivosync" || status=$?
if ((status != 0)); then
  echo "El agente termino con estado $status; vea arriba el motivo (y $home/logs)." >&2
  echo "Para el demo, otro puerto de la API: QIVO_RUN_PORT=<puerto> bash scripts/run.sh" >&2
fi
exit "$status"
