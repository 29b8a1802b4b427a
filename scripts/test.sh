#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the stand-ins and the tests, and runs every
# test under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build
kx_wine_start
trap kx_wine_stop EXIT
ctest --test-dir "$KX_BUILD" --output-on-failure -j "$(nproc)"
