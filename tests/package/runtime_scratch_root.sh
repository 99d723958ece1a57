#!/usr/bin/env bash
# The runtime package alone, unpacked into a scratch root as dpkg lays it out,
# tracks the simulator: ndi-sim and ndi-track from the root, the plugin and the
# host stand-in's libraries beside ndi-track, the break notifier that ndi-sim
# names. Nothing of the build tree or of the other packages is there, and the
# system's package database is not touched (dpkg-deb unpacks, nothing is
# installed), so it needs no root.
#
# Environment (set by CMakeLists.txt): NDI_PACKAGE_DIR, NDI_RUNTIME_PACKAGE,
# NDI_GUI_PACKAGE, NDI_DEVELOPMENT_PACKAGE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
source "$here/../install/simulator.sh"

work=$(mktemp -d)
trap 'stop_simulators; rm -rf "$work"' EXIT
root=$work/root
unset LD_LIBRARY_PATH LD_PRELOAD

deb=$(package_file "$NDI_RUNTIME_PACKAGE")
dpkg-deb --extract "$deb" "$root"
depends=$(dpkg-deb --field "$deb" Depends)
echo "$NDI_RUNTIME_PACKAGE Depends: $depends"

# Alone: the runtime package needs none of the project's other packages.
for other in "$NDI_GUI_PACKAGE" "$NDI_DEVELOPMENT_PACKAGE"; do
  [[ ", $depends," != *", $other "* && ", $depends," != *", $other,"* ]] ||
    fail "$NDI_RUNTIME_PACKAGE depends on $other"
done

# No GUI library: neither a dependency on its package nor an object of the
# package that needs it.
gui_packages='libqt5widgets5|libqt5gui5(-gles)?|libgl1|libgl1-[a-z0-9-]+|libglx0|libopengl0|libegl1|libx11-6|libxcb[a-z0-9-]*'
gui_objects='libQt5Widgets|libQt5Gui|libGL|libGLX|libOpenGL|libEGL|libX11|libxcb'
gui_depends=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -Ex "$gui_packages" || true)
gui_needed=$(find "$root" -type f -exec sh -c 'readelf -d "$1" 2>/dev/null | sed -n "s|.*(NEEDED).*\[\(.*\)\]|$1: \1|p"' _ {} \; |
  grep -E ": ($gui_objects)" || true)
[[ -z "$gui_depends" ]] || fail "$NDI_RUNTIME_PACKAGE depends on GUI libraries: $gui_depends"
[[ -z "$gui_needed" ]] || fail "the runtime package's objects need GUI libraries:"$'\n'"$gui_needed"

# Tracking from the root. The simulator names the break notifier to preload:
# it must be the root's.
start_simulator "$root/usr/bin/ndi-sim" "$work" aurora
read -r preload < <(sed -n 's/^ *LD_PRELOAD=\([^ ]*\)$/\1/p' "$SIM_OUT")
[[ "$preload" == "$root/usr/lib/"* && -f "$preload" ]] ||
  { cat "$SIM_OUT" >&2; fail "ndi-sim from the root names a break notifier outside it: $preload"; }
status=0
LD_PRELOAD=$preload "$root/usr/bin/ndi-track" --family aurora \
  --device "$SIM_DEVICE" --format csv --duration 2 >"$work/track.csv" 2>"$work/track.err" || status=$?
((status == 0)) || { cat "$work/track.err" >&2; fail "ndi-track from the root exited $status"; }
grep -q "plugin .*loaded from $root/usr/lib/" "$work/track.err" ||
  { cat "$work/track.err" >&2; fail "ndi-track did not load the root's plugin"; }
# Distinct frames with an ok pose (the simulated Aurora's four wired tools).
ok_frames=$(awk -F, 'NR > 1 && $5 == "ok" && $6 ~ /^-?[0-9]/ { print $1 }' "$work/track.csv" | sort -u | wc -l)
((ok_frames >= 2)) ||
  { head -20 "$work/track.csv" >&2; cat "$work/track.err" >&2; fail "ndi-track from the root tracked $ok_frames frames"; }
echo "ndi-track from the scratch root: $ok_frames frames with ok poses"
echo "runtime package in a scratch root: all checks passed"
