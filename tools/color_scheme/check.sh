#!/usr/bin/env bash
# Re-runs the colour scheme generator and compares its output with the committed
# table. Exits 77 (skipped) when node is not installed.
# Usage: check.sh <committed.cpp> <work folder>
set -euo pipefail
committed=$1
work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v node >/dev/null && command -v npm >/dev/null || { echo "node not found: skipped"; exit 77; }
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/generate.mjs" "$work/"
if [ ! -d "$work/node_modules/@material/material-color-utilities" ]; then
  (cd "$work" && npm ci --no-audit --no-fund --silent)
fi
(cd "$work" && node generate.mjs "$work/generated.cpp")
diff -u "$committed" "$work/generated.cpp"
