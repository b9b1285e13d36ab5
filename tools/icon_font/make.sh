#!/usr/bin/env bash
# Fetches the outlined Material Icons font from the npm registry (the package and
# version that package-lock.json pins, checked against its integrity hash) and
# writes the OpenType file it holds, with its licence, into <folder>.
# Usage: make.sh <work folder> <output folder>
set -euo pipefail
work=$1
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$work" "$out"
cp "$here/package.json" "$here/package-lock.json" "$work/"
if [ ! -d "$work/node_modules/material-icons" ]; then
  (cd "$work" && npm ci --no-audit --no-fund --silent)
fi
package="$work/node_modules/material-icons"
python3 "$here/woff_to_sfnt.py" "$package/iconfont/material-icons-outlined.woff" "$out/MaterialIconsOutlined-Regular.otf"
cp "$package/LICENSE" "$out/MaterialIconsOutlined-LICENSE.txt"
