#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the stand-ins and the tests with GCC and with
# clang, runs every test under Wine, then fuzzes the text builders natively for a bounded time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build
# The same code with clang as well, so that nothing only GCC accepts creeps in.
clang_build=$KX_ROOT/build-clang
kx_build clang-mingw-w64-x86_64 "$clang_build"
kx_wine_start
trap kx_wine_stop EXIT
# Wine now and then fails to start a program through the command processor (about once in
# a thousand starts); a test that meets that is run again, up to three times in all.
# A real fault fails every time.
retry=(--repeat until-pass:3)
ctest --test-dir "$KX_BUILD" --output-on-failure -j "$(nproc)" "${retry[@]}"
echo "== The same tests on the plug-in built with clang (the soak, the reproducibility check,"
echo "== which builds with GCC itself, and the installer, which ships the GCC build, run once above)"
ctest --test-dir "$clang_build" --output-on-failure -j "$(nproc)" "${retry[@]}" \
  -E 'Soak|reproducible_build|installer'
bash "$KX_ROOT/scripts/fuzz.sh" "${KX_FUZZ_SECONDS:-20}"
