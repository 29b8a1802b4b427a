#!/usr/bin/env bash
# Builds the plug-in twice from copies of the sources in different folders, some seconds
# apart, and requires the two files to be identical byte for byte.
#   reproducible_build_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/kx_repro_XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {
  local copy=$1
  mkdir -p "$copy"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
    tar -xf - -C "$copy"
  cmake -S "$copy" -B "$copy/out" -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$copy/out" --target KX_Tolvane_Filter -j 4 >/dev/null
}

build "$work/first/src"
sleep 2
build "$work/a/much/deeper/second copy"
first=$(sha256sum <"$work/first/src/out/bin/KX_Tolvane_Filter.8bf")
second=$(sha256sum <"$work/a/much/deeper/second copy/out/bin/KX_Tolvane_Filter.8bf")
echo "first build:  $first"
echo "second build: $second"
if [ "$first" != "$second" ]; then
  echo "the two builds differ"
  cmp -l "$work/first/src/out/bin/KX_Tolvane_Filter.8bf" \
    "$work/a/much/deeper/second copy/out/bin/KX_Tolvane_Filter.8bf" | head
  exit 1
fi
if grep -a -q -e "$work" "$work/first/src/out/bin/KX_Tolvane_Filter.8bf"; then
  echo "the build folder is in the file"
  exit 1
fi
echo "identical"
