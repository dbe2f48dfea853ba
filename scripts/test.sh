#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL, creates the
# tables and reference rows in a template database, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/deps.sh"
"$ROOT/scripts/build.sh"

PSQL=/usr/lib/postgresql/15/bin/psql
PGDIR="$(mktemp -d /var/tmp/quorvane-test-pg.XXXXXX)"
PGPORT="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
# Every process the tests start inherits this mark (given to ctest alone, not
# to the database); whatever still carries it after ctest, a server or fake
# that a test left behind, is ended here.
RUN_MARK="quorvane-test-$$-$RANDOM"
stop_leftovers() {
  local pids=() p
  for p in /proc/[0-9]*; do
    grep -qzx "QV_TEST_RUN=$RUN_MARK" "$p/environ" 2>/dev/null && pids+=("${p#/proc/}")
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  echo "test.sh: ending ${#pids[@]} process(es) the tests left running:" >&2
  ps -o pid=,args= -p "${pids[@]}" >&2 || true
  kill -KILL "${pids[@]}" 2>/dev/null || true
}
cleanup() {
  stop_leftovers
  "$ROOT/scripts/pg.sh" stop "$PGDIR/data" || true
  rm -rf "$PGDIR"
}
trap cleanup EXIT
chmod 755 "$PGDIR"
QV_PG_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off" "$ROOT/scripts/pg.sh" start "$PGDIR/data" "$PGPORT"

"$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -qc "CREATE DATABASE qv_template"
"$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d qv_template -v ON_ERROR_STOP=1 -q -f "$ROOT/db/schema.sql"
"$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d qv_template -v ON_ERROR_STOP=1 -q -f "$ROOT/db/seed.sql"

export QV_TEST_PGHOST=127.0.0.1 QV_TEST_PGPORT="$PGPORT" QV_TEST_TEMPLATE=qv_template
cd "$ROOT/build"
QV_TEST_RUN="$RUN_MARK" ctest -j"$(nproc)" --output-on-failure --timeout 600 "$@"
