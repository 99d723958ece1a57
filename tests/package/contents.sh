#!/usr/bin/env bash
# The packages split the installed tree without losing or sharing a file:
# every file and link that `cmake --install` puts under the prefix is in
# exactly one package (dpkg refuses to install two packages that ship the
# same file), each package has its copyright file and changelog, and the GUI
# package needs the runtime package of its own version.
#
# Environment (set by CMakeLists.txt): NDI_CMAKE, NDI_BUILD_DIR, NDI_VERSION,
# NDI_PACKAGE_DIR, NDI_RUNTIME_PACKAGE, NDI_GUI_PACKAGE, NDI_DEVELOPMENT_PACKAGE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DESTDIR

# The packages are made with the prefix /usr.
"$NDI_CMAKE" --install "$NDI_BUILD_DIR" --prefix "$work/usr" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
(cd "$work" && find usr ! -type d | sort) >"$work/installed"

packages=("$NDI_RUNTIME_PACKAGE" "$NDI_GUI_PACKAGE" "$NDI_DEVELOPMENT_PACKAGE")
: >"$work/packaged"
for name in "${packages[@]}"; do
  deb=$(package_file "$name")
  # Paths of files and links, without the leading "./" and the link targets.
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort >"$work/$name.files"
  cat "$work/$name.files" >>"$work/packaged"
  for doc in copyright changelog.Debian.gz; do
    grep -qx "usr/share/doc/$name/$doc" "$work/$name.files" || fail "$name has no /usr/share/doc/$name/$doc"
  done
  echo "$name: $(wc -l <"$work/$name.files") files"
done

shared=$(sort "$work/packaged" | uniq -d)
[[ -z "$shared" ]] || fail "files in more than one package:"$'\n'"$shared"
missing=$(comm -23 "$work/installed" <(sort "$work/packaged"))
[[ -z "$missing" ]] || fail "installed but in no package:"$'\n'"$missing"
extra=$(comm -13 "$work/installed" <(sort "$work/packaged"))
[[ -z "$extra" ]] || fail "packaged but not installed:"$'\n'"$extra"

gui_depends=$(dpkg-deb --field "$(package_file "$NDI_GUI_PACKAGE")" Depends)
[[ ", $gui_depends," == *", $NDI_RUNTIME_PACKAGE (= $NDI_VERSION),"* ]] ||
  fail "$NDI_GUI_PACKAGE does not depend on $NDI_RUNTIME_PACKAGE (= $NDI_VERSION): $gui_depends"
for name in "${packages[@]}"; do
  version=$(dpkg-deb --field "$(package_file "$name")" Version)
  [[ "$version" == "$NDI_VERSION" ]] || fail "$name has version $version, not $NDI_VERSION"
done

echo "package contents: all checks passed"
