#!/usr/bin/env bash
# Renders every raster image of the branding from the SVG sources in
# web/branding-src/: favicons, the manifest icons, the boot panel art, the
# logos, and the desktop program's icons in icons/. The outputs are committed,
# so only this script needs rsvg-convert (librsvg2-bin), ImageMagick's convert,
# png2icns (icnsutils) and the Inter font (fonts-inter).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
src="$root/web/branding-src"
public="$root/web/public"
branding="$public/branding"
icons="$root/icons"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "render-branding: $tool is missing" >&2; exit 1; }
done
mkdir -p "$branding" "$icons"

png() {  # png SOURCE WIDTH OUTPUT [HEIGHT]
  if [[ $# -ge 4 ]]; then
    rsvg-convert -w "$2" -h "$4" "$src/$1" -o "$3"
  else
    rsvg-convert -w "$2" "$src/$1" -o "$3"
  fi
}

# Favicons and the touch icon.
cp "$src/qm-mark-blue.svg" "$public/favicon.svg"
png qm-mark-blue.svg 96 "$public/favicon-96x96.png"
png qm-app-icon.svg 180 "$public/apple-touch-icon.png"
for size in 16 32 48; do png qm-mark-blue.svg "$size" "$scratch/fav-$size.png"; done
convert "$scratch/fav-16.png" "$scratch/fav-32.png" "$scratch/fav-48.png" "$public/favicon.ico"

# Manifest icons (maskable: the mark sits inside the central safe zone).
png qm-app-icon.svg 192 "$public/web-app-manifest-192x192.png"
png qm-app-icon.svg 512 "$public/web-app-manifest-512x512.png"

# Boot panel art.
for orientation in portrait landscape; do
  png "qm-splash-$orientation.svg" "$( [[ $orientation == portrait ]] && echo 1080 || echo 1920 )" \
    "$scratch/splash-$orientation.png"
  convert "$scratch/splash-$orientation.png" -strip -quality 86 -interlace JPEG \
    "$branding/qm-splash-$orientation.jpg"
done

# Logos and marks, blue and white, as SVG and PNG.
for variant in blue white; do
  cp "$src/qm-logo-$variant.svg" "$src/qm-mark-$variant.svg" "$branding/"
  rsvg-convert -h 128 "$src/qm-logo-$variant.svg" -o "$branding/qm-logo-$variant.png"
  png "qm-mark-$variant.svg" 512 "$branding/qm-mark-$variant-512.png"
done
png qm-app-icon.svg 1024 "$branding/qm-app-icon-1024.png"

# Desktop program icons.
png qm-mark-blue.svg 32 "$icons/32x32.png"
png qm-mark-blue.svg 128 "$icons/128x128.png"
png qm-mark-blue.svg 256 "$icons/128x128@2x.png"
for size in 16 24 32 48 64 128 256; do png qm-mark-blue.svg "$size" "$scratch/ico-$size.png"; done
convert "$scratch"/ico-{16,24,32,48,64,128,256}.png "$icons/icon.ico"
if command -v png2icns >/dev/null; then
  for size in 16 32 128 256 512; do png qm-mark-blue.svg "$size" "$scratch/icns-$size.png"; done
  png2icns "$icons/icon.icns" "$scratch"/icns-{16,32,128,256,512}.png >/dev/null
else
  echo "render-branding: png2icns (icnsutils) is missing; icons/icon.icns not rendered" >&2
fi
echo "render-branding: done"
