#!/usr/bin/env bash
# The idle benchmark on a user's desktop (see desktop.sh).
#
#   bench/idle_desktop.sh <program> [seconds] [settle] [shown|hidden]
exec "$(dirname "$0")/desktop.sh" idle_bench "$@"
