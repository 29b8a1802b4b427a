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

# A private prefix and a wineserver that lives for the whole run, so that each Windows
# process starts in milliseconds rather than seconds.
kx_wine_start() {
  mkdir -p "$WINEPREFIX"
  # Fails only when a server for this prefix is running already, which serves as well.
  wineserver -p >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot -i >/dev/null 2>&1
  fi
  # Wine's own services start with the first process and keep its output open as long as
  # the server lives; let them inherit nothing that a test runner waits on.
  wine cmd /c exit >/dev/null 2>&1
}

kx_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}
