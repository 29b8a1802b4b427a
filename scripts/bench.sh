#!/usr/bin/env bash
# Builds everything and times the start selector's hand-over and one trace line under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build >/dev/null
kx_wine_start main
trap kx_wine_stop EXIT
wine "$KX_BUILD/bin/handover_bench.exe" "$@"
