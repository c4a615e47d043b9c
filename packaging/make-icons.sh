#!/bin/bash
# Renders the application icon (ashen-velk.svg) to the PNG sizes desktops and the
# standalone window use. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/ashen-velk.svg" -o "$here/icons/${size}.png"
done
