#!/bin/sh
# Runs a command inside a private D-Bus session whose keyring daemon holds an
# unlocked default keyring in a throw-away home folder.
set -eu
home=$(mktemp -d /tmp/kxq-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
    eval "$(printf "kxq-test" | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    "$@"
    status=$?
    kill "$GNOME_KEYRING_PID" 2>/dev/null || true
    exit $status
' with_keyring "$@"
