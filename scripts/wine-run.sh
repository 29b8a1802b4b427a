#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Wine starts its services (the desktop process,
# rpcss) on demand, from whichever program first needs them, and they inherit that program's
# standard output and error and outlive it. CTest waits for the end of a test's output, so a
# test whose program happened to start one would wait for as long as the service lives. The
# program's output goes to a file instead, and is shown once the program itself has ended.
#
# A test that serves the stand-in host's automation is given a prefix of its own by CTest (the
# "photoshop" resource), so that no other test's host answers its calls. It gets a new
# wineserver there too: a host that an earlier test left behind would answer first, and one
# that was killed stays registered with Wine's RPC service and makes every activation fail.
if [ -n "${CTEST_RESOURCE_GROUP_0_PHOTOSHOP:-}" ]; then
  slot=${CTEST_RESOURCE_GROUP_0_PHOTOSHOP#id:}
  export WINEPREFIX=$WINEPREFIX-${slot%%,*}
  wineserver -k >/dev/null 2>&1
  wineserver -w
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1
fi
out=$(mktemp)
wine "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
