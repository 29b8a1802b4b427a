#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and runs one whole filter run under Wine: the
# stand-in host drives the plug-in as Photoshop would, the stand-in PowerShell and Photoshop
# export a document, and the stand-in companion application is started. Then it shows what
# happened. Everything stays in build/demo; the build's output goes to build/demo-build.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

phase() { echo "== [$1/4] $2"; }

phase 1 "Checking the Debian packages the build needs (scripts/setup.sh installs what is missing)"
bash "$KX_ROOT/scripts/setup.sh"

log=$KX_BUILD/demo-build.log
mkdir -p "$KX_BUILD"
phase 2 "Building the plug-in and the stand-ins into $KX_BUILD"
echo "   This usually takes 15 to 30 s the first time, a few seconds after that."
echo "   Build log: $log"
started=$SECONDS
# What the run needs: the plug-in and the stand-ins it meets (the tests are built by the test
# command).
if ! kx_build mingw-w64-x86_64 "$KX_BUILD" KX_Tolvane_Filter kx_host kx_powershell kx_companion \
  >"$log" 2>&1; then
  echo "   The build failed; the end of its log:"
  tail -n 20 "$log" | sed 's/^/   | /'
  exit 1
fi
echo "   Built in $((SECONDS - started)) s."

phase 3 "Starting Wine in $WINEPREFIX (the first time it makes the prefix, about 10 s)"
kx_wine_start main
trap kx_wine_stop EXIT

demo=$KX_BUILD/demo
rm -rf "$demo"
mkdir -p "$demo/AppData/Roaming" "$demo/AppData/Local/Programs/KX_Tolvane" "$demo/home" \
  "$demo/standins"
cp "$KX_BUILD/bin/standin-companion/KX_Tolvane.exe" "$demo/AppData/Local/Programs/KX_Tolvane/"
win() { printf 'Z:%s' "${1//\//\\}"; }
plugin=$KX_BUILD/bin/KX_Tolvane_Filter.8bf
bridge=$demo/AppData/Roaming/KX_Tolvane/ps_bridge
trace=$bridge/kx_tolvane_filter_trace.log

phase 4 "One filter run: the stand-in host loads $plugin"
cat <<'EOF'
   and calls its entry point once for each selector of a filter run, as Photoshop does:
   1 parameters, 2 prepare, 3 start (the hand-over to the companion application), 5 finish.
   For each call it prints the result code (0 is noErr) and which bytes of the filter record
   the call changed, as FIRST-LAST:HEX, byte offsets into the record and their new value.

EOF
# Wine sets the user folders itself when a program starts, so the host sets them inside its
# own process before it loads the plug-in.
host_status=0
wine "$KX_BUILD/bin/kx_host.exe" \
  --env "APPDATA=$(win "$demo/AppData/Roaming")" \
  --env "LOCALAPPDATA=$(win "$demo/AppData/Local")" \
  --env "USERPROFILE=$(win "$demo/home")" \
  --env "PATH=C:\\windows\\system32;C:\\windows" \
  --env "KX_STANDIN_STATE=$(win "$demo/standins")" \
  --env "KX_STANDIN_PROGIDS=*" --env "KX_STANDIN_DOCUMENT=1" \
  "$(win "$plugin")" 1 2 3 5 | tr -d '\r' |
  sed -e 's/selector=1 /&(parameters) /' -e 's/selector=2 /&(prepare) /' \
      -e 's/selector=3 /&(start) /' -e 's/selector=5 /&(finish) /' |
  sed 's/^/   /' || host_status=$?
cat <<'EOF'

   changed=60-63:00000000 on prepare: bytes 60 to 63 of the record, bufferSpace, now hold 0:
   the filter asks Photoshop to set aside no memory for it. On start, 64-71, 76-83 and
   116-123 are inRect, outRect and maskRect, emptied: the filter asks for no pixels, so
   Photoshop changes none. data=same: the plug-in keeps no data of its own between calls.
   held: how long the call kept Photoshop's thread. The start call returns at once and the
   hand-over (export, launch context, companion) goes on beside Photoshop, which serves the
   export's script from its message loop meanwhile; so the finish call's trace line may come
   before the hand-over's lines. unloaded: how long after Photoshop freed the plug-in it was
   unloaded, which is when the hand-over was over.
EOF

# The hand-over may still be under way when the host's call returns: its last trace line says
# when it is over (a launch that has not returned after its bound ends it too).
handed_over=
for _ in $(seq 300); do
  if grep -q -e '^[0-9]* Launch preferred success: ' -e '^[0-9]* Launch all methods failed' \
    -e '^[0-9]* LaunchKXTolvaneApp still running after ' "$trace" 2>/dev/null; then
    handed_over=1
    break
  fi
  sleep 0.1
done
[ -n "$handed_over" ] || echo "== The hand-over did not finish within 30 s; what it left so far:"
# start returns as soon as the companion is under way; give it a moment to write its record.
for _ in $(seq 100); do [ -e "$demo/standins/companion_1.done" ] && break; sleep 0.1; done

# "MILLISECONDS MESSAGE" with the time stamp also as UTC.
readable() {
  local ms rest
  while IFS= read -r line; do
    line=${line%$'\r'}
    ms=${line%% *}
    rest=${line#* }
    if [[ $ms =~ ^[0-9]{4,}$ ]]; then
      printf '   %s (%s.%03d UTC) %s\n' "$ms" "$(date -u -d "@$((ms / 1000))" '+%Y-%m-%d %H:%M:%S')" \
        $((ms % 1000)) "$rest"
    else
      printf '   %s\n' "$line"
    fi
  done
}

# Each record is shown only where the run left it: a run that failed early leaves fewer.
show() {
  local file=$1 head=$2
  if [ -s "$file" ]; then
    tr -d '\r' <"$file" | sed "s|^|   $head|"
  else
    echo "   ${head}(nothing: $(basename "$file") is not there)"
  fi
}

echo
echo "== Trace log ($trace),"
echo "   each line: milliseconds since 1970 UTC, that time readable, the message:"
if [ -s "$trace" ]; then
  readable <"$trace"
else
  echo "   (nothing: the plug-in wrote no trace)"
fi
echo
echo "== Launch context ($bridge/launch_context.json):"
show "$bridge/launch_context.json" ""
stamp=$(sed -n 's/^ *"timestamp": *\([0-9]*\).*$/\1/p' "$bridge/launch_context.json" 2>/dev/null) ||
  true
if [ -n "$stamp" ]; then
  echo "   timestamp $stamp is $(date -u -d "@$((stamp / 1000))" '+%Y-%m-%d %H:%M:%S').$(printf '%03d' $((stamp % 1000))) UTC"
fi
echo
echo "== What the stand-in PowerShell and Photoshop did:"
show "$demo/standins/progids.log" "tried "
show "$demo/standins/photoshop.log" "photoshop: "
echo
companion_found_context=
if [ -e "$demo/standins/companion_1.done" ]; then
  echo "== The companion application was started as: $(cat "$demo/standins/companion_1.exe")"
  echo "   with the arguments: $(cat "$demo/standins/companion_1.args")"
  if cmp -s "$demo/standins/companion_1.context" "$bridge/launch_context.json"; then
    echo "   and found the launch context complete when it started."
    companion_found_context=1
  else
    echo "   but did not find the complete launch context when it started."
  fi
else
  echo "== The companion application did not start."
fi
echo
echo "== Bridge folder:"
if [ -d "$bridge" ]; then
  ls -l "$bridge" | sed 's/^/   /'
else
  echo "   (not there)"
fi
echo

# The image was handed over when Photoshop saved it, the launch context names it and the
# companion application started with that context. Otherwise the run failed, whatever the
# exit codes on the way said, and the first reason is given on one line.
image=$bridge/source_from_photoshop.png
export_line=$(grep -o 'ExportActivePhotoshopDocumentToPng result=[0-9]*' "$trace" 2>/dev/null |
  tail -n 1) || true
why=
if [ -z "$export_line" ]; then
  why="the plug-in traced no export"
elif [ "$export_line" != "ExportActivePhotoshopDocumentToPng result=1" ]; then
  export_why=$(grep -o 'RunJsxInPhotoshop .*' "$trace" | tail -n 1 | tr -d '\r') || true
  why="Photoshop did not export the document (${export_why:-$export_line}); see what the"
  why+=" stand-ins did above"
elif [ ! -s "$image" ]; then
  why="$image is not there"
elif ! grep -q '"sourcePath": *"[^"]*source_from_photoshop\.png"' "$bridge/launch_context.json" \
  2>/dev/null; then
  why="the launch context does not name the image"
elif [ -z "$handed_over" ] || [ ! -e "$demo/standins/companion_1.done" ]; then
  why="the companion application did not start"
elif [ -z "$companion_found_context" ]; then
  why="the companion application did not find the complete launch context"
elif [ "$host_status" -ne 0 ]; then
  why="the stand-in host ended with status $host_status"
fi
if [ -n "$why" ]; then
  echo "== The demo failed: no image was handed over: $why."
  exit 1
fi
echo "== This run's image was handed over: $image ($(stat -c %s "$image") bytes)."
