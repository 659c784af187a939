#!/bin/sh
# Runs a command in a network namespace of its own, with a loopback of its
# own: the DAW connection's fixed port (127.0.0.1:49270, which the adapters
# speak to) is then never held by another program on the machine. Where no
# namespace can be made, the command runs as it is.
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
fi
exec "$@"
