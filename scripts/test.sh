#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the stand-ins and the tests, runs every test
# under Wine, then fuzzes the text builders natively for a bounded time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build
kx_wine_start
trap kx_wine_stop EXIT
ctest --test-dir "$KX_BUILD" --output-on-failure -j "$(nproc)"
bash "$KX_ROOT/scripts/fuzz.sh" "${KX_FUZZ_SECONDS:-20}"
