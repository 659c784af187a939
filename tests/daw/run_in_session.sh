#!/bin/sh
# Runs a test program inside a D-Bus session of its own, with a time limit of
# its own below the test's.
#
#   run_in_session.sh <seconds> <program> [arguments...]
#
# The session starts helpers on demand (the accessibility bus launcher, its
# bus and registry) that outlive the program by a while and would hold the
# test's output open: the test runner waits for that output to close, so a
# slow helper looked like a hung test. Their output goes to a file; it is
# shown when the program is done. A program that does not end in time is a
# failure that says so.
#
# The session gets a runtime folder of its own: the accessibility bus
# launcher puts its bus's socket at $XDG_RUNTIME_DIR/at-spi/bus (without that
# variable, at ~/.cache/at-spi/bus), and sessions sharing that path take it
# from one another, so an application started after another session began
# joined that session's bus, or found none, and was not on its own.
limit="$1"; shift
log="$(mktemp "${TMPDIR:-/tmp}/kxq-session-XXXXXX")" || exit 1
runtime="$(mktemp -d "${TMPDIR:-/tmp}/kxq-session-runtime-XXXXXX")" || exit 1
trap 'rm -f "$log"; rm -rf "$runtime"' EXIT

XDG_RUNTIME_DIR="$runtime" timeout -k 10 "$limit" dbus-run-session -- "$@" > "$log" 2>&1 < /dev/null
status=$?
cat "$log"

if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  echo "FAILED: $(basename "$1") did not end within $limit s (its output above ends where it stood)"
  exit 1
fi

exit "$status"
