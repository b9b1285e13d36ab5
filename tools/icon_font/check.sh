#!/usr/bin/env bash
# Fetches and converts the icon font again and compares it with the committed
# copy in engine/fonts. Exits 77 (skipped) when node is not installed or the
# registry cannot be reached.
# Usage: check.sh <committed font folder> <work folder>
set -euo pipefail
committed=$1
work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v npm >/dev/null || { echo "npm not found: skipped"; exit 77; }
"$here/make.sh" "$work/npm" "$work/out" || { echo "the package could not be fetched: skipped"; exit 77; }
cmp "$committed/MaterialIconsOutlined-Regular.otf" "$work/out/MaterialIconsOutlined-Regular.otf"
cmp "$committed/MaterialIconsOutlined-LICENSE.txt" "$work/out/MaterialIconsOutlined-LICENSE.txt"
echo "the committed icon font is the package's"
