#!/bin/sh
# Runs a test in a network namespace of its own, with only a loopback
# device: the DAW connection's fixed UDP ports (and any other port a test
# binds) are then the test's alone, whatever else runs on the machine.
# Unix sockets in the file system (the X server's, a D-Bus session's) are
# reached as before. Where no namespace can be made (no permission), the
# test runs as it is. KXQ_OWN_NETWORK says which happened ("1" or "none").
case "${KXQ_OWN_NETWORK:-}" in
  1) ip link set lo up 2>/dev/null
     exec "$@" ;;
  none) exec "$@" ;;
esac
for enter in "unshare --net" "unshare --net --map-root-user"; do
  if $enter true 2>/dev/null; then
    exec $enter env KXQ_OWN_NETWORK=1 "$0" "$@"
  fi
done
exec env KXQ_OWN_NETWORK=none "$@"
