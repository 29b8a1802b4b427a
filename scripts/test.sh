#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the stand-ins and the tests with GCC (and the
# ARM64 plug-in with Zig), runs every test under Wine, runs the tests that load the plug-in once
# more on an x64 plug-in built with Zig, and fuzzes the text builders natively for a bounded time.
# The slow lane, which takes longest, runs beside all the rest (on many cores beside the rest of
# the build too); so does the Zig lane, its build included.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
# Where the .NET tools install PowerShell 7, whatever the shell's profile says.
export PATH="$PATH:$HOME/.dotnet/tools"
# Every process this run starts, Wine's included, inherits this; the check at the end tells
# ours by it from those of another run on the same machine.
export KX_TEST_RUN="$$-$(date +%s%N)"
rm -f "$WINEPREFIX.left-running"
# The formatting .clang-format describes, kept true without anyone having to remember it.
if [ -d "$KX_ROOT/.git" ]; then
  (cd "$KX_ROOT" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
fi
# On many cores the soak is as long as the rest of the run, build included, so it starts as soon
# as its program, the plug-in and the stand-ins are built. On a few, every core is busy building:
# there it would only slow the build and all that waits for it, and starts after it.
slow_lane_first=
if [ "$(nproc)" -ge 8 ]; then
  slow_lane_first=soak_tests
fi
kx_build mingw-w64-x86_64 "$KX_BUILD" $slow_lane_first
zig_build=$KX_ROOT/build-zig
kx_slow_lane
kx_zig_lane
kx_wine_start
trap kx_wine_stop EXIT
# Wine now and then fails to start a program through the command processor (about once in
# a thousand starts); a test that meets that is run again, up to three times in all.
# A real fault fails every time. Every retry is listed at the end, so that one that starts to
# recur is seen rather than hidden.
retried=$KX_BUILD/retried-tests.txt
: >"$retried"
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" --output-on-failure -j "$(nproc)" --repeat until-pass:3 2>&1 | tee "$log" ||
    status=$?
  # An attempt that failed prints its result line with ***; a test that then passed was retried.
  # Names may hold spaces (parameter descriptions); the dots that pad them start with one.
  sed -n 's/^.*Test *#[0-9]*: \(.*\) \.\.*\*\*\*.*$/\1/p' "$log" | sort -u >>"$retried"
  rm -f "$log"
  return "$status"
}
report_retries() {
  local count
  count=$(sort -u "$retried" | grep -c . || true)
  if [ "$count" -eq 0 ]; then
    echo "== No test needed another run."
  else
    echo "== $count test(s) needed another run:"
    sort -u "$retried" | sed 's/^/   /'
  fi
}
# Programs built here that a test left running (a stand-in started detached, one that loops):
# the process id and command line of each that carries this run's mark.
programs_still_running() {
  local names environ proc command
  names=$(find "$KX_BUILD/bin" -iname '*.exe' -printf '%f\n' 2>/dev/null |
    tr '[:upper:]' '[:lower:]' | sort -u)
  # One grep reads every environment (as in wine-run.sh). Processes come and go meanwhile,
  # and some are not ours to read.
  for environ in $(grep -lzxF "KX_TEST_RUN=$KX_TEST_RUN" /proc/[0-9]*/environ 2>/dev/null); do
    proc=${environ%/environ}
    command=$({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) || continue
    # Wine shows a Windows program's own path as the first argument of its command line.
    local first
    first=$({ tr '\0' '\n' <"$proc/cmdline"; } 2>/dev/null | head -n 1) || continue
    first=${first##*[\\/]}
    if grep -qxF "${first,,}" <<<"$names"; then
      echo "${proc#/proc/} $command"
    fi
  done
}
check_nothing_left_running() {
  local left waited=0
  # What an earlier test left in a serving prefix, seen before that prefix's server was ended.
  if [ -s "$WINEPREFIX.left-running" ]; then
    echo "== Programs of ours a test left running in a serving prefix:"
    sed 's/^/   /' "$WINEPREFIX.left-running"
    return 1
  fi
  # A companion the last test started may still be writing its record: a few seconds' grace.
  while left=$(programs_still_running) && [ -n "$left" ] && [ "$waited" -lt 15 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  if [ -n "$left" ]; then
    echo "== Programs of ours still running after the tests:"
    sed 's/^/   /' <<<"$left"
    return 1
  fi
  echo "== No program of ours is still running."
}
# After the last test, whatever ended the run: the retries, then what is left running, which
# fails the run, before the wineserver ends it all.
finish() {
  local status=$?
  # A step that failed ends the run early; the lanes' results are still wanted.
  if [ -n "${zig_lane:-}" ]; then
    echo "== Waiting for the Zig lane"
    wait "$zig_lane" || status=1
    cat "$zig_log"
  fi
  if [ -n "${slow_lane:-}" ]; then
    echo "== Waiting for the slow lane"
    wait "$slow_lane" || status=1
    cat "$slow_log"
  fi
  report_retries
  if ! command -v pwsh >/dev/null 2>&1; then
    echo "== PowerShell 7 (pwsh) is not installed (no dotnet): the PowerShell-oracle tests did not run."
  fi
  check_nothing_left_running || status=1
  kx_wine_stop
  exit "$status"
}
trap finish EXIT
slow_tests='^(Soak|Bound)\.'
# CTest lists a test program's tests the first time it reads them after a build
# (gtest_discover_tests), writing the list a part at a time: two CTest runs that started
# together would both write it, and its tests would run twice. The lists are made once, before
# each CTest run that goes on beside another starts.
ctest --test-dir "$KX_SLOW_LANE" -N >/dev/null
slow_log=$KX_SLOW_LANE/last-run.log
echo "== The slow lane runs beside everything below; its output follows at the end ($slow_log)"
run_ctest --test-dir "$KX_SLOW_LANE" -R "$slow_tests" >"$slow_log" 2>&1 &
slow_lane=$!
if [ -n "$slow_lane_first" ] && ! kx_build; then
  # Ending Wine's servers ends the slow lane's tests at once, rather than ten minutes on.
  echo "== The build failed: the slow lane is ended"
  kx_wine_stop
  exit 1
fi
ctest --test-dir "$KX_BUILD" -N >/dev/null
# The plug-in once more, for x64, with the toolchain of the ARM64 one: Zig's clang, libc++ and
# MinGW-w64 runtime. Nothing here runs ARM64 code, so this build's run under Wine is what shows
# that toolchain's code working; and a second compiler and C++ library keep out what only GCC
# and libstdc++ accept.
zig_log=$KX_ZIG_LANE/last-run.log
zig_plugin="Z:$zig_build/bin/KX_Tolvane_Filter.8bf"
echo "== The Zig lane runs beside the tests below; its output follows at the end ($zig_log)"
(
  echo "== The tests that load the plug-in, on the plug-in built with Zig for x64 (the test"
  echo "== programs and the stand-ins are the GCC build's; the slow lane runs once, with GCC)"
  kx_build zig-mingw-w64-x86_64 "$zig_build" KX_Tolvane_Filter
  KX_TEST_PLUGIN=${zig_plugin//\//\\} run_ctest --test-dir "$KX_ZIG_LANE" -L loads-plugin \
    -E "$slow_tests"
) >"$zig_log" 2>&1 &
zig_lane=$!
# A failure here still lets the lanes end and report.
status=0
run_ctest --test-dir "$KX_BUILD" -E "$slow_tests" || status=1
bash "$KX_ROOT/scripts/fuzz.sh" "${KX_FUZZ_SECONDS:-20}" || status=1
wait "$zig_lane" || status=1
zig_lane=
cat "$zig_log"
echo "== The slow lane, with the plug-in built with GCC"
wait "$slow_lane" || status=1
slow_lane=
cat "$slow_log"
exit "$status"
