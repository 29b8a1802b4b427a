#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the stand-ins and the tests with GCC and with
# clang, runs every test under Wine, then fuzzes the text builders natively for a bounded time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
# The formatting .clang-format describes, kept true without anyone having to remember it.
if [ -d "$KX_ROOT/.git" ]; then
  (cd "$KX_ROOT" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
fi
kx_build
# The same code with clang as well, so that nothing only GCC accepts creeps in.
clang_build=$KX_ROOT/build-clang
kx_build clang-mingw-w64-x86_64 "$clang_build"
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
trap 'report_retries; kx_wine_stop' EXIT
run_ctest --test-dir "$KX_BUILD"
echo "== The same tests on the plug-in built with clang (the slow lane, the reproducibility check"
echo "== and the signed release, which build with GCC themselves, and the installer, which ships"
echo "== the GCC build, run once above)"
run_ctest --test-dir "$clang_build" -E 'Soak|Bound|reproducible_build|installer|signed_release'
bash "$KX_ROOT/scripts/fuzz.sh" "${KX_FUZZ_SECONDS:-20}"
