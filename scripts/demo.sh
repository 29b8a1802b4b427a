#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and runs one whole filter run under Wine: the
# stand-in host drives the plug-in as Photoshop would, the stand-in PowerShell and Photoshop
# export a document, and the stand-in companion application is started. Then it shows what
# happened. Everything stays in build/demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build >/dev/null
kx_wine_start
trap kx_wine_stop EXIT

demo=$KX_BUILD/demo
rm -rf "$demo"
mkdir -p "$demo/AppData/Roaming" "$demo/AppData/Local/Programs/KX_Tolvane" "$demo/home" \
  "$demo/standins"
cp "$KX_BUILD/bin/standin-companion/KX_Tolvane.exe" "$demo/AppData/Local/Programs/KX_Tolvane/"
win() { printf 'Z:%s' "${1//\//\\}"; }
plugin=$KX_BUILD/bin/KX_Tolvane_Filter.8bf

echo "== Plug-in: $plugin"
echo "== The host calls its selectors in a filter run: parameters, prepare, start, finish"
# Wine sets the user folders itself when a program starts, so the host sets them inside its
# own process before it loads the plug-in.
wine "$KX_BUILD/bin/kx_host.exe" \
  --env "APPDATA=$(win "$demo/AppData/Roaming")" \
  --env "LOCALAPPDATA=$(win "$demo/AppData/Local")" \
  --env "USERPROFILE=$(win "$demo/home")" \
  --env "PATH=$(win "$KX_BUILD/bin/standin-powershell");C:\\windows\\system32;C:\\windows" \
  --env "KX_STANDIN_STATE=$(win "$demo/standins")" \
  --env "KX_STANDIN_PROGIDS=*" --env "KX_STANDIN_DOCUMENT=1" \
  "$(win "$plugin")" 1 2 3 5

# start returns as soon as the companion is under way; give it a moment to write its record.
for _ in $(seq 100); do [ -e "$demo/standins/companion_1.done" ] && break; sleep 0.1; done

bridge=$demo/AppData/Roaming/KX_Tolvane/ps_bridge
echo
echo "== Trace log ($bridge/kx_tolvane_filter_trace.log):"
cat "$bridge/kx_tolvane_filter_trace.log"
echo
echo "== Launch context ($bridge/launch_context.json):"
cat "$bridge/launch_context.json"
echo
echo "== What the stand-in PowerShell and Photoshop did:"
sed 's/^/  tried /' "$demo/standins/progids.log"
sed 's/^/  photoshop: /' "$demo/standins/photoshop.log"
echo
if [ -e "$demo/standins/companion_1.done" ]; then
  echo "== The companion application was started as: $(cat "$demo/standins/companion_1.exe")"
  echo "   with the arguments: $(cat "$demo/standins/companion_1.args")"
  if cmp -s "$demo/standins/companion_1.context" "$bridge/launch_context.json"; then
    echo "   and found the launch context complete when it started."
  else
    echo "   but did not find the complete launch context when it started."
  fi
else
  echo "== The companion application did not start."
fi
echo
echo "== Bridge folder:"
ls -l "$bridge"
