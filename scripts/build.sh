#!/usr/bin/env bash
# Configures and builds into build/ (ccache, when installed, keeps rebuilds quick;
# nothing relies on it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
# Paths relative to the checkout, so every clone and worktree shares the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=true
# What ccache needs to reuse units built with precompiled headers.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$ROOT/build" "$@"
