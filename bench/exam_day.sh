#!/usr/bin/env bash
# The exam-day benchmark on a fresh machine: builds the server and the load
# driver, starts a throwaway PostgreSQL tuned as a school server runs it
# (synchronous commit on), creates the tables, seeds a bank of 40 questions,
# the pupils in one group and today's schedule with an exam token, starts the
# server and runs the scenarios. Everything listens on and talks to 127.0.0.1
# only; every scenario ends by itself. See bench/README.md.
#
#   bench/exam_day.sh [ceiling] [steady] [start] [end] [sockets] [crash] [photos] [costly] [class] [office] [halfopen] [wsflood] [churn] [hold]
#   (default: all but office, halfopen, wsflood, churn and hold)
#
# Sizes (environment): PUPILS=10000 SPIKE=2000 STEADY_SECONDS=120
# CEILING_SECONDS=20 CLIENTS="64 256" CRASH_PUPILS=2000 PHOTO_PUPILS=20 BUILD_TYPE=Release
# COSTLY_PUPILS=20 COSTLY_SECONDS=40 COSTLY_PICTURE=both (cmyk, baseline) COSTLY_GRAIN=25 CLASS_PUPILS=40
# COSTLY_SIDE=0 (the CMYK picture's side; 0: the largest the decode bounds take)
# WSFLOOD_PUPILS=100 (two sockets each) WSFLOOD_HONEST=200 WSFLOOD_SECONDS=30
# CHURN_PUPILS=20 CHURN_SECONDS=10
# POOL=twice the cores (the server's database connections)
# CACHE_IN_EXAM=false (the server's SERVER_CACHE_IN_EXAM_ENABLE) LOGS=dir (keeps the logs)
# PG_OPTIONS="-c name=value ..." (more database settings, e.g. to load pg_stat_statements for profiling)
# TIMELINE=1 (the steady arrival's routes by 2 s windows)
# SERVER_BIN=path (measure that server binary, e.g. an earlier commit's, instead of the one built here)
# halfopen: HALFOPEN_ADDRESSES=21 HALFOPEN_PER_ADDRESS=1000 HALFOPEN_PART=16000 (bytes of header each
# sends) HALFOPEN_SECONDS=30 HALFOPEN_RATE=5 (logins a second); the server runs with its own connection
# caps (20,000 in all, 1,000 per address), or HALFOPEN_CAP connections in all
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN=/usr/lib/postgresql/15/bin
PUPILS="${PUPILS:-10000}" SPIKE="${SPIKE:-2000}" STEADY_SECONDS="${STEADY_SECONDS:-120}"
CEILING_SECONDS="${CEILING_SECONDS:-20}" CLIENTS="${CLIENTS:-64 256}" CRASH_PUPILS="${CRASH_PUPILS:-2000}"
PHOTO_PUPILS="${PHOTO_PUPILS:-20}"
COSTLY_PUPILS="${COSTLY_PUPILS:-20}" COSTLY_SECONDS="${COSTLY_SECONDS:-40}" COSTLY_PICTURE="${COSTLY_PICTURE:-both}"
COSTLY_GRAIN="${COSTLY_GRAIN:-25}"
CLASS_PUPILS="${CLASS_PUPILS:-40}"
WSFLOOD_PUPILS="${WSFLOOD_PUPILS:-100}" WSFLOOD_HONEST="${WSFLOOD_HONEST:-200}" WSFLOOD_SECONDS="${WSFLOOD_SECONDS:-30}"
CHURN_PUPILS="${CHURN_PUPILS:-20}" CHURN_SECONDS="${CHURN_SECONDS:-10}"
SCENARIOS="${*:-ceiling steady start end sockets crash photos costly class}"

# 1. Build the release server and the driver (ccache shared with the other builds).
"$ROOT/scripts/deps.sh"
# The benchmark build also needs Google Benchmark (bench/pipeline.cpp).
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  "$ROOT/scripts/apt_get.sh" install -y -q --no-install-recommends libbenchmark-dev
fi
BUILD="$ROOT/build-bench"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-3}" --target quorvane bench_exam_day

# Ten thousand pupils hold twenty thousand connections (requests and
# websockets) in the driver and in the server; root may raise the hard limit.
if [ "$(id -u)" -eq 0 ]; then ulimit -Hn 65536 2>/dev/null || true; fi
ulimit -n "$(ulimit -Hn)" || true

WORK="$(mktemp -d /var/tmp/exam-day.XXXXXX)"
chmod 755 "$WORK"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PGPORT="$(free_port)" PORT="$(free_port)"
# A few connections per core: more only queue inside the database and contend there.
POOL="${POOL:-$(( 2 * $(nproc) ))}"
PGDATA="$WORK/pg"
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
pg_start() {
  as_pg "$BIN/pg_ctl" -D "$PGDATA" -l "$PGDATA/server.log" -w -t 120 -o "-p $PGPORT -k $PGDATA \
    -c listen_addresses=127.0.0.1 -c max_connections=400 -c synchronous_commit=on -c fsync=on \
    -c shared_buffers=1GB -c effective_cache_size=4GB -c wal_buffers=16MB -c max_wal_size=4GB \
    -c checkpoint_completion_target=0.9 -c work_mem=8MB ${PG_OPTIONS:-}" start >/dev/null
}
SERVER_PID=""
server_start() {
  (cd "$WORK" && exec env TZ=Asia/Jakarta "${SERVER_BIN:-$BUILD/quorvane}" -env "${SERVER_ENV:-$WORK/bench.env}" >>"$WORK/server.out" 2>>"$WORK/server.err") &
  SERVER_PID=$!
  echo "$SERVER_PID" >"$WORK/server.pid"
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "server did not start: $(tail -5 "$WORK/server.err")" >&2
  return 1
}
# Each scenario gets a server of its own, so its RSS is that scenario's.
server_restart() {
  local pid; pid="$(cat "$WORK/server.pid")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  server_start
}
# Seconds until the server answers a device registration (a database write) with 200 again.
serves_again() {
  /usr/bin/python3 - "$PORT" <<'PYEOF'
import http.client, json, sys, time
t0 = time.monotonic()
while time.monotonic() - t0 < 60:
    try:
        c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=5)
        c.request("POST", "/api/v1/zub-browser/devices",
                  json.dumps({"device_id": "probe", "device_os": "Linux", "device_name": "probe"}),
                  {"Content-Type": "application/json"})
        if c.getresponse().status == 200:
            break
    except OSError:
        pass
    time.sleep(0.05)
print(f"{time.monotonic() - t0:.2f}")
PYEOF
}
cleanup() {
  [ -f "$WORK/server.pid" ] && kill -9 "$(cat "$WORK/server.pid")" 2>/dev/null || true
  [ -f "$PGDATA/postmaster.pid" ] && as_pg "$BIN/pg_ctl" -D "$PGDATA" -m immediate -w stop >/dev/null 2>&1 || true
  # LOGS=dir keeps the server's and the database's logs of the run.
  if [ -n "${LOGS:-}" ]; then mkdir -p "$LOGS"; cp "$WORK/server.err" "$WORK/server.out" "$PGDATA/server.log" "$LOGS/" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# 2. The database.
mkdir -p "$PGDATA"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$PGDATA"
chmod 700 "$PGDATA"
as_pg "$BIN/initdb" -D "$PGDATA" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
pg_start
PSQL=("$BIN/psql" -h 127.0.0.1 -p "$PGPORT" -U postgres -v ON_ERROR_STOP=1 -q)
"${PSQL[@]}" -d postgres -c "CREATE DATABASE examday"
"${PSQL[@]}" -d examday -f "$ROOT/db/schema.sql"
"${PSQL[@]}" -d examday -f "$ROOT/db/seed.sql"
CONN="host=127.0.0.1 port=$PGPORT user=postgres dbname=examday sslmode=disable"
MAX_PUPILS=$(( PUPILS > SPIKE ? PUPILS : SPIKE ))
for c in $CLIENTS $(( COSTLY_PUPILS + 1 )) $CLASS_PUPILS $(( WSFLOOD_HONEST + WSFLOOD_PUPILS )) "$CHURN_PUPILS"; do MAX_PUPILS=$(( c > MAX_PUPILS ? c : MAX_PUPILS )); done
DRIVER=("$BUILD/bench_exam_day" --port "$PORT" --pg "$CONN" --pg-port "$PGPORT" --pg-db examday
        --pgbench "$BIN/pgbench" --server-pidfile "$WORK/server.pid" --threads "${DRIVER_THREADS:-4}")
"${DRIVER[@]}" seed --pupils "$MAX_PUPILS"

# 3. The server.
mkdir -p "$WORK/storage"
cat >"$WORK/bench.env" <<ENV
SERVER_HOST=127.0.0.1
SERVER_PORT=$PORT
SERVER_ASSET_URL=http://127.0.0.1:$PORT
SERVER_LOG_REQ_ACTIVE=false
SERVER_WS_ACTIVE=true
SERVER_CACHE_IN_EXAM_ENABLE=${CACHE_IN_EXAM:-false}
SERVER_MAX_CONNECTIONS=30000
SERVER_MAX_CONNECTIONS_PER_IP=0
DB_HOST=127.0.0.1
DB_PORT=$PGPORT
DB_NAME=examday
DB_USER=postgres
DB_TZ=Asia/Jakarta
DB_CONNECTION_MAX_IDLE_SIZE=$POOL
DB_CONNECTION_MAX_OPEN_SIZE=$POOL
STORAGE_PATH=$WORK/storage
ENV
server_start

echo "exam day on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
rc=0
first=1
for s in $SCENARIOS; do
  [ -n "$first" ] || server_restart
  first=""
  case "$s" in
    ceiling)
      set -- $CLIENTS
      "${DRIVER[@]}" ceiling --clients "${1:-64}" --clients2 "${2:-0}" --seconds "$CEILING_SECONDS" || rc=1 ;;
    steady) "${DRIVER[@]}" steady --pupils "$PUPILS" --seconds "$STEADY_SECONDS" || rc=1 ;;
    start) "${DRIVER[@]}" start --pupils "$SPIKE" || rc=1 ;;
    end) "${DRIVER[@]}" end --pupils "$SPIKE" || rc=1 ;;
    sockets) "${DRIVER[@]}" sockets --pupils "$SPIKE" || rc=1 ;;
    photos) "${DRIVER[@]}" photos --pupils "$PHOTO_PUPILS" || rc=1 ;;
    costly)
      "${DRIVER[@]}" costly --pupils "$COSTLY_PUPILS" --seconds "$COSTLY_SECONDS" --picture "$COSTLY_PICTURE" \
        --grain "$COSTLY_GRAIN" --side "${COSTLY_SIDE:-0}" || rc=1 ;;
    class) "${DRIVER[@]}" class --pupils "$CLASS_PUPILS" || rc=1 ;;
    office) "${DRIVER[@]}" office --pupils "$PUPILS" || rc=1 ;;
    halfopen)
      # The server's own connection caps, not the raised ones of the other scenarios.
      grep -v '^SERVER_MAX_CONNECTIONS' "$WORK/bench.env" >"$WORK/halfopen.env"
      [ -z "${HALFOPEN_CAP:-}" ] || echo "SERVER_MAX_CONNECTIONS=$HALFOPEN_CAP" >>"$WORK/halfopen.env"
      SERVER_ENV="$WORK/halfopen.env" server_restart
      "${DRIVER[@]}" halfopen --addresses "${HALFOPEN_ADDRESSES:-21}" --per-address "${HALFOPEN_PER_ADDRESS:-1000}" \
        --part "${HALFOPEN_PART:-16000}" --seconds "${HALFOPEN_SECONDS:-30}" --rate "${HALFOPEN_RATE:-5}" || rc=1 ;;
    wsflood)
      "${DRIVER[@]}" wsflood --pupils "$WSFLOOD_PUPILS" --honest "$WSFLOOD_HONEST" --seconds "$WSFLOOD_SECONDS" || rc=1 ;;
    churn) "${DRIVER[@]}" churn --pupils "$CHURN_PUPILS" --seconds "$CHURN_SECONDS" || rc=1 ;;
    crash)
      # The server killed with SIGKILL in the middle of a steady run and started again.
      ( sleep "$(( CRASH_PUPILS / 200 + 20 ))"; kill -9 "$(cat "$WORK/server.pid")"; echo "== server killed"
        sleep 1; server_start && echo "== server started again" ) &
      "${DRIVER[@]}" steady --pupils "$CRASH_PUPILS" --seconds 40 --think 2 --give-up 30 --verify || rc=1
      wait
      # PostgreSQL restarted in the middle of another run; the server stays up.
      ( sleep "$(( CRASH_PUPILS / 200 + 20 ))"; echo "== database restart"
        as_pg "$BIN/pg_ctl" -D "$PGDATA" -m fast -w stop >/dev/null; sleep 2; pg_start
        echo "== database back; the server serves again after $(serves_again) s" ) &
      "${DRIVER[@]}" steady --pupils "$CRASH_PUPILS" --seconds 40 --think 2 --give-up 30 --verify || rc=1
      wait
      kill -0 "$(cat "$WORK/server.pid")" && echo "server kept running through the database restart" ;;
    hold)
      # Keeps everything up for profiling by hand; the driver's command line is in $WORK/driver.
      printf "%q " "${DRIVER[@]}" >"$WORK/driver"
      echo "holding for ${HOLD_SECONDS:-900} s: server 127.0.0.1:$PORT (pid file $WORK/server.pid), driver in $WORK/driver"
      sleep "${HOLD_SECONDS:-900}" ;;
    *) echo "unknown scenario $s" >&2; rc=2 ;;
  esac
done
exit $rc
