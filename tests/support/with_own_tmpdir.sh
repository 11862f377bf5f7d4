#!/bin/sh
# Runs the command given with a temporary folder of its own (TMPDIR), made
# inside the one named before and removed afterwards; its exit status is the
# command's.
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorlin-tests-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
TMPDIR=$dir "$@"
