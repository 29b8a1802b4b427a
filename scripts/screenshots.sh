#!/usr/bin/env bash
# Makes the pictures of the installer's pages that the README shows, docs/images/installer-*.png,
# from the installer built here. The installer's pages test drives the installer under an X
# server of its own and saves each page into build/installer-pages/; this copies them over
# with 256 colours and no time stamps, a few kilobytes each, the same bytes for the same pages.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "$KX_ROOT/scripts/setup.sh"
kx_build
rm -rf "$KX_BUILD/installer-pages"
ctest --test-dir "$KX_BUILD" -R '^installer_pages$' --output-on-failure
mkdir -p "$KX_ROOT/docs/images"
for page in welcome question finish; do
  convert "$KX_BUILD/installer-pages/$page.png" -strip PNG8:"$KX_ROOT/docs/images/installer-$page.png"
  echo "docs/images/installer-$page.png"
done
