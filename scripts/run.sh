#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server in the foreground.
# Without a .env it writes a starter one that uses a PostgreSQL of our own,
# kept in .pgdata/ of the checkout (or under /var/tmp when the checkout sits
# in a folder the postgres user cannot enter).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
"$ROOT/scripts/deps.sh"
"$ROOT/scripts/build.sh" --target quorvane

ENV_FILE="${ENV_FILE:-$ROOT/.env}"
PSQL=/usr/lib/postgresql/15/bin/psql

pgdir_for_checkout() {
  local d="$ROOT/.pgdata"
  if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$ROOT" 2>/dev/null; then
    d="/var/tmp/quorvane-pgdata-$(echo -n "$ROOT" | md5sum | cut -c1-12)"
  fi
  echo "$d"
}

if [ ! -f "$ENV_FILE" ]; then
  PGDIR="$(pgdir_for_checkout)"
  PGPORT=54329
  mkdir -p "$ROOT/storage"
  cat > "$ENV_FILE" <<ENV
# Written by scripts/run.sh. The line below makes run.sh start the local database.
# local-postgres: $PGDIR
SERVER_HOST=0.0.0.0
SERVER_PORT=8080
SERVER_ASSET_URL=http://localhost:8080
SERVER_LOG_REQ_ACTIVE=false
SERVER_WS_ACTIVE=true
DB_HOST=127.0.0.1
DB_PORT=$PGPORT
DB_NAME=quorvane
DB_USER=postgres
DB_PASS=
DB_TZ=Asia/Jakarta
DB_SECURE_ENCRYPT=false
DB_SECURE_ENCRYPT_KEY=
DB_CONNECTION_MAX_LIFETIME=30
DB_CONNECTION_MAX_IDLE_TIME=5
DB_CONNECTION_MAX_IDLE_SIZE=20
DB_CONNECTION_MAX_OPEN_SIZE=80
STORAGE_PATH=$ROOT/storage
BACKUP_CIPHER_KEY=
SECURITY_RATE_LIMIT_ACTIVE=false
ENV
  echo "wrote starter configuration $ENV_FILE"
fi

PGDIR="$(sed -n 's/^# local-postgres: //p' "$ENV_FILE" | head -n1)"
if [ -n "$PGDIR" ]; then
  PGPORT="$(sed -n 's/^DB_PORT=//p' "$ENV_FILE" | head -n1)"
  DBNAME="$(sed -n 's/^DB_NAME=//p' "$ENV_FILE" | head -n1)"
  "$ROOT/scripts/pg.sh" start "$PGDIR" "$PGPORT"
  if [ ! -f "$PGDIR/.quorvane-initialised" ]; then
    "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -qc "CREATE DATABASE \"$DBNAME\"" 2>/dev/null || true
    "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d "$DBNAME" -v ON_ERROR_STOP=1 -q -f "$ROOT/db/schema.sql"
    "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d "$DBNAME" -v ON_ERROR_STOP=1 -q -f "$ROOT/db/seed.sql"
    # A new install has no administrator: make one with a random password,
    # shown once here (bcrypt through pgcrypto, computed in the maintenance
    # database so the application database gains no extension).
    "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -qc "CREATE EXTENSION IF NOT EXISTS pgcrypto"
    ADMIN_PASS="$(set +o pipefail; tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16)"
    HASH="$(echo "SELECT crypt(:'pw', gen_salt('bf', 12));" |
      "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -Atq -v pw="$ADMIN_PASS")"
    echo "INSERT INTO users (id, name, email, password, role, created_at, updated_at)
          VALUES (gen_random_uuid()::text, 'Administrator', 'admin@localhost', :'hash', 'EVIL', now(), now())
          ON CONFLICT DO NOTHING;" |
      "$PSQL" -h 127.0.0.1 -p "$PGPORT" -U postgres -d "$DBNAME" -v ON_ERROR_STOP=1 -q -v hash="$HASH"
    echo "first administrator: admin@localhost, password $ADMIN_PASS (shown only now; change it after logging in)"
    touch "$PGDIR/.quorvane-initialised"
  fi
fi

exec "$ROOT/build/quorvane" -env "$ENV_FILE"
