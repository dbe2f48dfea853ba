#!/usr/bin/env bash
# Configures and builds into build/ (ccache keeps rebuilds quick).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
# Paths relative to the checkout, so every clone and worktree shares the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=true
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$ROOT/build" "$@"
