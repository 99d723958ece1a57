#!/usr/bin/env bash
# lintian on each package: no error. Its warnings and notes are printed, for
# the log; the overrides the packages carry say why each one stays.
#
# Environment (set by CMakeLists.txt): NDI_PACKAGE_DIR, NDI_RUNTIME_PACKAGE,
# NDI_GUI_PACKAGE, NDI_DEVELOPMENT_PACKAGE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"

failures=0
for name in "$NDI_RUNTIME_PACKAGE" "$NDI_GUI_PACKAGE" "$NDI_DEVELOPMENT_PACKAGE"; do
  deb=$(package_file "$name")
  status=0
  # --fail-on error: warnings are reported, errors fail.
  lintian --fail-on error --display-info --show-overrides "$deb" >"$NDI_PACKAGE_DIR/$name.lintian" 2>&1 ||
    status=$?
  echo "---- lintian $name (exit $status)"
  cat "$NDI_PACKAGE_DIR/$name.lintian"
  if ((status != 0)) || grep -q '^E: ' "$NDI_PACKAGE_DIR/$name.lintian"; then
    failures=$((failures + 1))
  fi
done
((failures == 0)) || fail "lintian found errors in $failures package(s)"
echo "lintian: no errors"
