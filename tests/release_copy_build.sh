#!/usr/bin/env bash
# A second build of the release (the plug-in for x64 and for ARM64, and the installer) from a
# copy of the sources in another, deeper folder whose name holds a space, made once for the two
# tests that need one: the reproducibility test compares it with the build tree the other tests
# run on, and the signing test signs it, so that no test ever writes a signature into that
# tree. The copy holds no Zig of its own: ZIG and ZIG_LIB_DIR name the one to use. Zig's runtime
# and libc++ for ARM64 come from the cache of the tested tree's ARM64 build (BUILD_DIR/arm64),
# built there from the same library folder: everything built from our sources, and every link,
# is the copy's own.
#   release_copy_build.sh SOURCE_DIR BUILD_DIR COPY_DIR ZIG ZIG_LIB_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
copy=$3
zig=$4
zig_lib_dir=$5
rm -rf "$copy"
mkdir -p "$copy/src"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$copy/src"
cmake -S "$copy/src" -B "$copy/out" -DCMAKE_TOOLCHAIN_FILE="$copy/src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKX_ZIG="$zig" -DKX_ZIG_LIB_DIR="$zig_lib_dir" \
  -DKX_ZIG_GLOBAL_CACHE="$build_dir/arm64/zig-cache" >/dev/null
cmake --build "$copy/out" --target KX_Tolvane_Filter KX_Tolvane_Filter_ARM64 installer -j 4 \
  >/dev/null
