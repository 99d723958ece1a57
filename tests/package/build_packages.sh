#!/usr/bin/env bash
# Makes the Debian packages of the finished build with cpack, into a folder of
# their own (the build folder's cpack output stays as it is).
#
# Environment (set by CMakeLists.txt): NDI_CPACK, NDI_BUILD_DIR, NDI_PACKAGE_DIR.
set -euo pipefail
rm -rf "$NDI_PACKAGE_DIR"
mkdir -p "$NDI_PACKAGE_DIR"
log=$NDI_PACKAGE_DIR/cpack.log
"$NDI_CPACK" -G DEB --config "$NDI_BUILD_DIR/CPackConfig.cmake" -B "$NDI_PACKAGE_DIR" >"$log" 2>&1 ||
  { cat "$log" >&2; echo "FAIL: cpack" >&2; exit 1; }
# A library that cpack cannot describe would be left out of the shlibs file.
if grep -q 'CMake Warning' "$log"; then
  cat "$log" >&2
  echo "FAIL: cpack warned" >&2
  exit 1
fi
rm -rf "$NDI_PACKAGE_DIR/_CPack_Packages"
ls -l "$NDI_PACKAGE_DIR"/*.deb
