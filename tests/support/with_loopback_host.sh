#!/usr/bin/env bash
# Runs a test program whose loopback servers live in zor-loopback-host: starts the host,
# names it in ZOR_LOOPBACK_HOST, runs the program and stops the host again.
# usage: with_loopback_host.sh <zor-loopback-host> <program> [args...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
out=$(mktemp)
at_exit "rm -f '$out' '$out.err'"
start_server "$out" "$1"
shift
ZOR_LOOPBACK_HOST="127.0.0.1:$port" "$@"
