#!/usr/bin/env bash
# Builds the plug-in (x64 and ARM64) and its installer twice from copies of the sources in
# different folders, some seconds apart, and requires each pair of files to be identical byte
# for byte. The copies hold no Zig of their own: ZIG and ZIG_LIB_DIR name the one to use.
#   reproducible_build_test.sh SOURCE_DIR ZIG ZIG_LIB_DIR
set -euo pipefail
source_dir=$1
zig=$2
zig_lib_dir=$3
work=$(mktemp -d /tmp/kx_repro_XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {
  local copy=$1
  mkdir -p "$copy"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
    tar -xf - -C "$copy"
  cmake -S "$copy" -B "$copy/out" -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKX_ZIG="$zig" -DKX_ZIG_LIB_DIR="$zig_lib_dir" \
    >/dev/null
  cmake --build "$copy/out" --target KX_Tolvane_Filter KX_Tolvane_Filter_ARM64 installer -j 4 \
    >/dev/null
}

build "$work/first/src"
sleep 2
build "$work/a/much/deeper/second copy"
# The two plug-ins are built seconds apart, and makensis stores each file's modification time
# unless told not to.
installer=$(cd "$work/first/src/out" && ls KX_Tolvane_Filter-*-setup.exe)
status=0
for file in bin/KX_Tolvane_Filter.8bf arm64/bin/KX_Tolvane_Filter.8bf "$installer"; do
  first_file=$work/first/src/out/$file
  second_file="$work/a/much/deeper/second copy/out/$file"
  first=$(sha256sum <"$first_file")
  second=$(sha256sum <"$second_file")
  echo "$file: first build  $first"
  echo "$file: second build $second"
  if [ "$first" != "$second" ]; then
    echo "the two builds differ"
    cmp -l "$first_file" "$second_file" | head
    status=1
  fi
  if grep -a -q -e "$work" "$first_file"; then
    echo "the build folder is in the file"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "identical"
exit "$status"
