#!/usr/bin/env bash
# The release built twice from the same sources in two folders, minutes apart: the build tree
# the other tests run on, and the copy release_copy_build.sh made in a deeper folder. Each pair
# of files must be identical byte for byte, and neither may hold the path of either folder.
#   reproducible_build_test.sh SOURCE_DIR BUILD_DIR COPY_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
copy=$3
# makensis stores each file's modification time unless told not to, and the two builds'
# files are minutes apart.
installer=$(cd "$build_dir" && ls KX_Tolvane_Filter-*-setup.exe)
status=0
for file in bin/KX_Tolvane_Filter.8bf arm64/bin/KX_Tolvane_Filter.8bf "$installer"; do
  first_file=$build_dir/$file
  second_file=$copy/out/$file
  first=$(sha256sum <"$first_file")
  second=$(sha256sum <"$second_file")
  echo "$file: tested build $first"
  echo "$file: copy's build $second"
  if [ "$first" != "$second" ]; then
    echo "the two builds differ"
    cmp -l "$first_file" "$second_file" | head || true
    status=1
  fi
  for built in "$first_file" "$second_file"; do
    if grep -a -q -F -e "$source_dir" -e "$build_dir" -e "$copy" "$built"; then
      echo "a build folder is in $built"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "identical"
exit "$status"
