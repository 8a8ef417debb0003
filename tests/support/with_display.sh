#!/usr/bin/env bash
# Runs a program on a virtual X display of its own, numbered by the toolkit's one allocator, and
# stops the display again.
# usage: with_display.sh <program> [args...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_display 1280 1024
"$@"
