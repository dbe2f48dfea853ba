#!/usr/bin/env bash
# scripts/apt_get.sh against a fake apt-get: a held package lock is waited
# out (and said so), any other failure is passed on at once.
set -uo pipefail
SCRIPT="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The fake fails with apt's lock messages until its count runs out, or with
# another error when told to; sudo (when the tests are not root) just runs it.
cat >"$dir/apt-get" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$FAKE_DIR/calls" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$FAKE_DIR/calls"
if [ -n "${FAKE_OTHER:-}" ]; then echo "E: Unable to locate package nosuch" >&2; exit 100; fi
case $(( n % 3 )) in
  1) msg="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 812 (apt-get)" ;;
  2) msg="E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" ;;
  0) msg="E: Unable to lock directory /var/lib/apt/lists/" ;;
esac
if [ "$n" -le "$FAKE_LOCKED" ]; then echo "$msg" >&2; exit 100; fi
echo "installed: $*"
FAKE
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$dir/sudo"
chmod +x "$dir/apt-get" "$dir/sudo"
export PATH="$dir:$PATH" FAKE_DIR="$dir" APT_LOCK_RETRY_SECONDS=0

# Locked for three tries: waited for, then installed.
out="$(FAKE_LOCKED=3 "$SCRIPT" install -y pkg 2>"$dir/err")" || fail "a held lock ended the install: $(cat "$dir/err")"
[ "$(cat "$dir/calls")" = 4 ] || fail "expected 4 tries, got $(cat "$dir/calls")"
grep -q "installed: -o DPkg::Lock::Timeout=0 install -y pkg" <<<"$out" || fail "arguments not passed on: $out"
[ "$(grep -c "waiting for it" "$dir/err")" = 3 ] || fail "the wait was not said: $(cat "$dir/err")"

# Another failure: passed on after one try, with apt-get's status.
rm -f "$dir/calls"
FAKE_OTHER=1 FAKE_LOCKED=0 "$SCRIPT" install nosuch 2>"$dir/err"
rc=$?
[ "$rc" = 100 ] || fail "expected status 100, got $rc"
[ "$(cat "$dir/calls")" = 1 ] || fail "an ordinary error was retried"
grep -q "waiting" "$dir/err" && fail "an ordinary error was taken for a lock"

# A lock held past the bound: given up with the lock's status.
rm -f "$dir/calls"
APT_LOCK_WAIT_SECONDS=0 FAKE_LOCKED=99 "$SCRIPT" update 2>"$dir/err"
rc=$?
[ "$rc" = 100 ] || fail "expected status 100 after the bound, got $rc"
grep -q "giving up" "$dir/err" || fail "the end of the wait was not said"
echo "ok"
