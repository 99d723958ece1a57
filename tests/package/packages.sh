# shellcheck shell=bash
# Sourced by the tests here.
#
#   package_file NAME   the .deb of package NAME in NDI_PACKAGE_DIR (exactly one)
#   fail MESSAGE...     says why on stderr and ends the test

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

package_file() {
  local name=$1 files
  shopt -s nullglob
  files=("$NDI_PACKAGE_DIR/${name}_"*.deb)
  shopt -u nullglob
  ((${#files[@]} == 1)) ||
    fail "expected one $name package in $NDI_PACKAGE_DIR, found ${#files[@]}: ${files[*]:-none}"
  echo "${files[0]}"
}
