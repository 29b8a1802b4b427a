#!/usr/bin/env bash
# Builds a test of portable code for this machine, not for Windows, with the undefined-behaviour
# sanitizer stopping at the first fault, and runs it.
#   run_native_test.sh SOURCE_DIR TEST_SOURCE CODE_SOURCE...
set -euo pipefail
source_dir=$1
shift
work=$(mktemp -d /tmp/kx_native_XXXXXX)
trap 'rm -rf "$work"' EXIT
clang++-14 -std=c++17 -O1 -g -Wall -Wextra -Werror -fsanitize=undefined,address \
  -fno-sanitize-recover=all -I "$source_dir/docs/reference" "$@" -o "$work/test"
"$work/test"
