#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and runs one filter run under Wine through the
# stand-in host, in a private folder, then shows what happened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build >/dev/null
kx_wine_start
trap kx_wine_stop EXIT

demo=$KX_BUILD/demo
rm -rf "$demo"
mkdir -p "$demo/AppData/Roaming" "$demo/home"
to_windows() { printf 'Z:%s' "${1//\//\\}"; }

echo "== Plug-in: $KX_BUILD/bin/KX_Tolvane_Filter.8bf"
echo "== The host calls the filter's selectors: about, parameters, prepare, start, finish"
wine "$KX_BUILD/bin/kx_host.exe" \
  --env "APPDATA=$(to_windows "$demo/AppData/Roaming")" --env "USERPROFILE=$(to_windows "$demo/home")" \
  "$(to_windows "$KX_BUILD/bin/KX_Tolvane_Filter.8bf")" 0 1 2 3 5

bridge=$demo/AppData/Roaming/KX_Tolvane/ps_bridge
echo
echo "== Trace log: $bridge/kx_tolvane_filter_trace.log"
cat "$bridge/kx_tolvane_filter_trace.log"
echo
echo "== Bridge folder:"
ls -l "$bridge"
