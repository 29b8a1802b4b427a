#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Wine starts its services (the desktop process,
# rpcss) on demand, from whichever program first needs them, and they inherit that program's
# standard output and error and outlive it. CTest waits for the end of a test's output, so a
# test whose program happened to start one would wait for as long as the service lives. The
# program's output goes to a file instead, which is followed until the program itself has ended.
#
# A test that serves the stand-in host's automation is given a prefix of its own by CTest (the
# "photoshop" resource), so that no other test's host answers its calls. It gets a new
# wineserver there too: a host that an earlier test left behind would answer first, and one
# that was killed stays registered with Wine's RPC service and makes every activation fail.
#
# A program of ours that an earlier test left running there would go unseen when that server
# ends: the test command's run (KX_TEST_RUN) lists any that are still there after a few
# seconds' grace in wineprefix.left-running beside the main prefix, and fails for them.
# Two greps read every environment: a few programs for each process, with a few hundred
# processes on the machine, would cost over a second of a core for each test that serves.
programs_left() {
  local names environ proc first
  names=$(find "$(dirname "$1")" -iname '*.exe' -printf '%f\n' 2>/dev/null |
    tr '[:upper:]' '[:lower:]' | sort -u)
  # Processes come and go meanwhile, and some are not ours to read.
  for environ in $(grep -lzxF "KX_TEST_RUN=$KX_TEST_RUN" /proc/[0-9]*/environ 2>/dev/null |
    xargs -r grep -lzxF "WINEPREFIX=$WINEPREFIX" 2>/dev/null); do
    proc=${environ%/environ}
    first=$({ tr '\0' '\n' <"$proc/cmdline"; } 2>/dev/null | head -n 1) || continue
    first=${first##*[\\/]}
    if grep -qxF "${first,,}" <<<"$names"; then
      echo "${proc#/proc/} $({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null)"
    fi
  done
}
if [ -n "${CTEST_RESOURCE_GROUP_0_PHOTOSHOP:-}" ]; then
  slot=${CTEST_RESOURCE_GROUP_0_PHOTOSHOP#id:}
  main_prefix=$WINEPREFIX
  export WINEPREFIX=$WINEPREFIX-${slot%%,*}
  if [ -n "${KX_TEST_RUN:-}" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      left=$(programs_left "$1")
      [ -z "$left" ] && break
      sleep 0.5
    done
    [ -z "$left" ] || printf '%s\n' "$left" >>"$main_prefix.left-running"
  fi
  wineserver -k >/dev/null 2>&1
  wineserver -w
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1
fi
out=$(mktemp)
wine "$@" >"$out" 2>&1 &
program=$!
# The file is passed on as it grows, not only at the end: a test that CTest ends for taking too
# long still shows how far it got. The follower ends with the program, after its last bytes;
# the services that hold the file do not hold CTest's output.
tail -n +1 -s 0.1 -f --pid="$program" "$out" &
follower=$!
wait "$program"
status=$?
wait "$follower"
# Wine now and then fails to start a program at all; CTest would show such a test's failure with
# no output whatever, and the status is all there is to tell it by.
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 printed nothing and ended with status $status"
fi
rm -f "$out"
exit "$status"
