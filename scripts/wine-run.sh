#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Wine starts its services (the desktop process,
# rpcss) on demand, from whichever program first needs them, and they inherit that program's
# standard output and error and outlive it. CTest waits for the end of a test's output, so a
# test whose program happened to start one would wait for as long as the service lives. The
# program's output goes to a file instead, and is shown once the program itself has ended.
out=$(mktemp)
wine "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
