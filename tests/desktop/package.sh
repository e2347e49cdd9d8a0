#!/usr/bin/env bash
# Packaging test. The desktop entry and the AppStream metainfo pass Debian's validators; the
# .deb (CPack over the existing build/, no second build) declares the libraries it needs;
# unpacked into a throwaway root with dpkg -x, the executable, the entry, the icons and the
# metainfo are where the entry says; the installed executable answers --version and --help
# without a display, refuses a bad option, and opens a file named on its command line under
# Xvfb (store entry, screenshot in tests/artifacts/package-argument.png). `cmake --install`
# to another prefix lays out the same files.
set -euo pipefail
if [ -z "${BRINDLEX_PACKAGE_TIMED:-}" ]; then
  BRINDLEX_PACKAGE_TIMED=1 exec timeout -k 5 240 "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$PWD
build=${BRINDLEX_BUILD_DIR:-$root/build}
[ -f "$build/CPackConfig.cmake" ] || { echo "package: $build is not configured (./scripts/build)" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli cpack dpkg-deb dpkg-shlibdeps python3 Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (./scripts/setup)" >&2; exit 1; }
done
trap 'echo "package: stopped (time limit or interrupt)" >&2; exit 1' TERM INT
source "$root/tests/desktop/lib.sh"
step() { printf 'package: %s\n' "$*"; }
fail() { echo "package: $*" >&2; exit 1; }

app_id=com.brindlex.app
sizes="16 22 24 32 48 64 128 256 512"

# 1. The validators, on the files as written in the source tree.
desktop-file-validate "packaging/linux/$app_id.desktop" || fail "desktop-file-validate reported problems"
appstreamcli validate --no-net --strict "packaging/linux/$app_id.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate reported problems"; }
step "desktop-file-validate and appstreamcli validate: no problems"

# 2. The .deb, from the build that is already there.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/brindlex_*.deb)
version=$(dpkg-deb --field "$deb" Version)
depends=$(dpkg-deb --field "$deb" Depends)
step "built $(basename "$deb") ($(du -k "$deb" | cut -f1) kB)"
# Each library the program needs, by its Debian 12 package: apt installs them with it.
names=" $(echo "$depends" | tr ',' '\n' | awk '{ print $1 }' | tr '\n' ' ') "
for want in libwxgtk-webview3.2-1 libwxgtk3.2-1 libwxbase3.2-1 libwebkit2gtk-4.0-37 libtbb12 libicu72 libbrotli1; do
  [[ "$names" == *" $want "* ]] || fail "Depends lacks $want: $depends"
done
step "depends: $depends"

# 3. Unpacked into a throwaway root: everything where the desktop entry says.
dest="$work/root"
dpkg -x "$deb" "$dest"
entry="$dest/usr/share/applications/$app_id.desktop"
[ -f "$entry" ] || fail "no desktop entry at /usr/share/applications/$app_id.desktop"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
field() { sed -n "s/^$1=//p" "$entry" | head -1; }
[ "$(field Exec)" = "brindlex %f" ] || fail "Exec is '$(field Exec)'"
[ "$(field MimeType)" = "text/csv;text/tab-separated-values;" ] || fail "MimeType is '$(field MimeType)'"
exe=$(field Exec | cut -d' ' -f1)
[ "$(field TryExec)" = "$exe" ] || fail "TryExec '$(field TryExec)' is not the Exec program '$exe'"
installed="$dest/usr/bin/$exe"
[ -x "$installed" ] || fail "the entry runs '$exe', but /usr/bin/$exe is not there"
icon=$(field Icon)
python3 - "$dest/usr/share/icons/hicolor" "$icon" $sizes <<'PY' || fail "icons"
import struct, sys
base, name, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
for s in sizes:
    path = f"{base}/{s}x{s}/apps/{name}.png"
    try:
        with open(path, "rb") as f:
            head = f.read(33)
    except OSError:
        sys.exit(f"no icon {path}")
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        sys.exit(f"{path} is not a PNG")
    w, h = struct.unpack(">II", head[16:24])
    if (w, h) != (s, s):
        sys.exit(f"{path} is {w}x{h}, not {s}x{s}")
PY
# The logo: mostly the accent colour, with the transparent corners of the rounded square.
share=$(accent_share "$dest/usr/share/icons/hicolor/256x256/apps/$icon.png")
corner=$(convert "$dest/usr/share/icons/hicolor/256x256/apps/$icon.png" -format '%[fx:p{0,0}.a]' info:)
awk -v s="$share" -v c="$corner" 'BEGIN { exit !(s > 0.5 && c == 0) }' ||
  fail "the 256 px icon is not the logo (accent share $share, corner alpha $corner)"
meta="$dest/usr/share/metainfo/$app_id.metainfo.xml"
[ -f "$meta" ] || fail "no metainfo at /usr/share/metainfo/$app_id.metainfo.xml"
python3 - "$meta" "$app_id" "$exe" <<'PY' || fail "metainfo"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
app_id, exe = sys.argv[2], sys.argv[3]
if root.findtext("id") != app_id:
    sys.exit(f"metainfo id {root.findtext('id')!r} is not {app_id!r}")
if root.findtext("launchable[@type='desktop-id']") != app_id + ".desktop":
    sys.exit("the metainfo's launchable is not the desktop entry")
if root.findtext("provides/binary") != exe:
    sys.exit("the metainfo's binary is not the entry's program")
PY
appstreamcli validate-tree --no-net "$dest" >"$work/tree.log" 2>&1 ||
  { cat "$work/tree.log" >&2; fail "appstreamcli validate-tree reported problems"; }
step "/usr/bin/$exe, the entry, $(echo $sizes | wc -w) icon sizes and the metainfo in place"

# 4. The installed executable: no display needed to ask it what it is.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$installed" --version)
[ "$out" = "brindlex $version" ] || fail "--version printed '$out', the package is $version"
env -u DISPLAY -u WAYLAND_DISPLAY "$installed" --help | grep -q '^Usage: brindlex ' || fail "--help"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$installed" --no-such-option >"$work/o" 2>"$work/e" || status=$?
[ "$status" -eq 2 ] && [ ! -s "$work/o" ] && grep -q "unknown option '--no-such-option'" "$work/e" ||
  fail "a bad option: status $status, stderr '$(cat "$work/e")'"
step "installed brindlex --version: $out"

# 5. The installed executable opens a file named on its command line.
export HOME="$work/home" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_DATA_HOME"
csv="$work/orders.csv"
{
  echo "order,customer,total"
  for i in $(seq 1 40); do echo "$i,customer $i,$((i * 11)).50"; done
} >"$csv"
start_xvfb
"$installed" "$csv" >"$work/out" 2>"$work/err" &
app_pid=$!
wait_for 30 "the recent-files store to list the file" \
  store_is "$XDG_DATA_HOME/$app_id/recent_files.json" "$csv" ||
  { cat "$work/err" >&2; fail "the installed program did not open $csv"; }
main_shown() { [ -n "$(main_window)" ]; }
wait_for 10 "the main window" main_shown || fail "no main window"
wid=$(main_window)
mkdir -p tests/artifacts
shot_when_settled "$wid" tests/artifacts/package-argument.png
step "installed brindlex opened $csv (tests/artifacts/package-argument.png)"

# 6. cmake --install under another prefix: the same files, in the same places below it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$dest/usr" && find . -type f | sort) >"$work/deb.list"
(cd "$work/prefix" && find . -type f | sort) >"$work/prefix.list"
diff "$work/deb.list" "$work/prefix.list" >&2 || fail "cmake --install laid out other files than the .deb"
step "cmake --install --prefix: the same $(wc -l <"$work/prefix.list") files"

step "passed"
