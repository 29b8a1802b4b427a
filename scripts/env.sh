# Sourced by the other scripts: where the build goes and the Wine prefix it runs in.
KX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KX_BUILD=${KX_BUILD:-$KX_ROOT/build}
export WINEPREFIX=$KX_BUILD/wineprefix
export WINEDEBUG=-all
# Never offer to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="

# kx_build [TOOLCHAIN BUILD_DIR]: GCC into build/ unless told otherwise.
kx_build() {
  local toolchain=${1:-mingw-w64-x86_64} out=${2:-$KX_BUILD}
  cmake -S "$KX_ROOT" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$KX_ROOT/cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out" -j "$(nproc)"
}

# The stand-in host serves its automation as the host does, and Wine's COM hands every client
# to the first server registered for a class, so two tests serving at once in one prefix would
# reach each other's host. Tests that serve take one of these prefixes each (a CTest resource,
# see tests/CMakeLists.txt); the rest share the main one.
kx_photoshop_prefixes() {
  local spec=$KX_BUILD/photoshop-slots.json id
  [ -f "$spec" ] || return 0
  for id in $(grep -o '"id": *"[^"]*"' "$spec" | sed 's/.*"\([^"]*\)"$/\1/'); do
    printf '%s\n' "$WINEPREFIX-$id"
  done
}

# A private prefix and a wineserver that lives for the whole run, so that each Windows
# process starts in milliseconds rather than seconds; the same for each prefix of the serving
# tests, whose registry gets the automation's names as an installer would write them.
# kx_wine_start [main]: all prefixes, or the main one alone for a single run of the host.
kx_wine_start() {
  local prefix prefixes=("$WINEPREFIX")
  [ "${1:-}" = main ] || prefixes+=($(kx_photoshop_prefixes))
  local pids=() pid failed=0
  for prefix in "${prefixes[@]}"; do
    kx_wine_start_prefix "$prefix" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  return "$failed"
}

kx_wine_start_prefix() {
  export WINEPREFIX=$1
  mkdir -p "$WINEPREFIX"
  # Fails only when a server for this prefix is running already, which serves as well.
  wineserver -p >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot -i >/dev/null 2>&1
  fi
  # Wine's own services start with the first process and keep its output open as long as
  # the server lives; let them inherit nothing that a test runner waits on.
  wine cmd /c exit >/dev/null 2>&1
  # Before the first build there is no host yet: the build's own scripts call this after it.
  if [ -x "$KX_BUILD/bin/kx_host.exe" ] &&
    ! wine "$KX_BUILD/bin/kx_host.exe" --register-automation >/dev/null; then
    echo "kx_wine_start: cannot register the stand-in host's automation in $WINEPREFIX" >&2
    return 1
  fi
}

kx_wine_stop() {
  local prefix
  for prefix in "$WINEPREFIX" $(kx_photoshop_prefixes); do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
}
