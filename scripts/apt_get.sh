#!/usr/bin/env bash
# apt-get that waits for the package lock instead of stopping at once: on a
# freshly booted Debian machine the system's own unattended upgrades often
# hold it for minutes. Arguments go to apt-get (through sudo when not root).
# APT_LOCK_WAIT_SECONDS bounds the wait (3600); APT_LOCK_RETRY_SECONDS is the
# pause between tries (5).
set -uo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
limit="${APT_LOCK_WAIT_SECONDS:-3600}" step="${APT_LOCK_RETRY_SECONDS:-5}"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
start=$SECONDS
while :; do
  # dpkg's own lock apt waits for when asked; the lists lock of "update" it
  # does not, so any lock message is waited out here.
  $SUDO apt-get -o DPkg::Lock::Timeout="$step" "$@" 2> >(tee "$errors" >&2)
  rc=$?
  wait  # for tee, so that the errors file is complete
  [ $rc -eq 0 ] && exit 0
  if ! grep -qE "Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock (the )?(administration )?directory" "$errors"; then
    exit $rc
  fi
  waited=$(( SECONDS - start ))
  if [ "$waited" -ge "$limit" ]; then
    echo "apt_get.sh: the package lock was still held after ${waited} s; giving up" >&2
    exit $rc
  fi
  echo "apt_get.sh: another process holds the package lock (often the system's unattended upgrades); waiting for it (${waited} s so far)..." >&2
  sleep "$step"
done
