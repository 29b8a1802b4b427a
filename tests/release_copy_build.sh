#!/usr/bin/env bash
# A second build of the release (the plug-in for x64 and for ARM64, and the installer) from a
# copy of the sources in another, deeper folder whose name holds a space, made once for the two
# tests that need one: the reproducibility test compares it with the build tree the other tests
# run on, and the signing test signs it, so that no test ever writes a signature into that
# tree. The copy holds no Zig of its own: ZIG and ZIG_LIB_DIR name the one to use.
#   release_copy_build.sh SOURCE_DIR COPY_DIR ZIG ZIG_LIB_DIR
set -euo pipefail
source_dir=$1
copy=$2
zig=$3
zig_lib_dir=$4
rm -rf "$copy"
mkdir -p "$copy/src"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$copy/src"
cmake -S "$copy/src" -B "$copy/out" -DCMAKE_TOOLCHAIN_FILE="$copy/src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKX_ZIG="$zig" -DKX_ZIG_LIB_DIR="$zig_lib_dir" \
  >/dev/null
cmake --build "$copy/out" --target KX_Tolvane_Filter KX_Tolvane_Filter_ARM64 installer -j 4 \
  >/dev/null
