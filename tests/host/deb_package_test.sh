#!/usr/bin/env bash
# Builds the host's .deb from this build folder into a temporary folder and checks what an
# installer would see: the file list, the control fields, a valid desktop entry, and the built
# web client inside the program (not the fixture a build embeds before the client is built).
#   deb_package_test.sh <build folder> <built client folder>
set -euo pipefail
build=$1
client=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
shopt -s nullglob
packages=("$work"/quillmart_*.deb)
[ ${#packages[@]} -eq 1 ] || fail "expected one quillmart_*.deb, found ${#packages[*]}"
deb=${packages[0]}

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for expected in ./usr/bin/quillmart \
    ./usr/share/applications/quillmart.desktop \
    ./usr/share/icons/hicolor/32x32/apps/quillmart.png \
    ./usr/share/icons/hicolor/128x128/apps/quillmart.png \
    ./usr/share/icons/hicolor/256x256/apps/quillmart.png; do
  grep -qx -- "$expected" <<<"$files" || fail "$expected is not in the package"
done
# Nothing but the program's own files: no test programs, no headers, no other build output.
unexpected=$(grep -v -e '/$' -e '^./usr/bin/quillmart$' -e '^./usr/share/applications/' \
  -e '^./usr/share/icons/hicolor/' <<<"$files" || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"

[ "$(dpkg-deb -f "$deb" Package)" = quillmart ] || fail "Package is not quillmart"
version=$(dpkg-deb -f "$deb" Version)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version \"$version\" is not a dotted number"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcups2 libnotify4 libsodium23; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
entry=$work/root/usr/share/applications/quillmart.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
for line in 'Name=Quillmart' 'Exec=quillmart' 'Icon=quillmart' 'Type=Application'; do
  grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
done
[ -x "$work/root/usr/bin/quillmart" ] || fail "the program is not executable"

# Every file of the built client is in the program's asset index, under its path.
[ -f "$client/index.html" ] || fail "the web client is not built in $client"
strings -n 2 "$work/root/usr/bin/quillmart" >"$work/strings"
(cd "$client" && find . -type f -printf '/%P\n') | sort >"$work/client-files"
missing=$(grep -vxF -f "$work/strings" "$work/client-files" || true)
[ -z "$missing" ] || fail "client files missing from the program: $(head -5 <<<"$missing")"
echo "ok: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
