#!/usr/bin/env bash
# Fails when a file includes a folder above its own layer: the toolkit includes only itself, fido only
# the toolkit, frame no view, and nothing under src/ but main.cpp includes app/.
set -euo pipefail
cd "$(dirname "$0")/../src"
bad=0
check() {  # folder, allowed include folders (regex alternatives)
  local hits
  hits=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$1" |
    grep -Ev "#[[:space:]]*include[[:space:]]*\"($2)/" || true)
  if [ -n "$hits" ]; then
    echo "layering: $1/ may include only $2:" >&2
    echo "$hits" >&2
    bad=1
  fi
}
check toolkit 'toolkit'
check fido 'fido|toolkit'
check frame 'frame|config|fido|toolkit'
if app=$(grep -rln '#[[:space:]]*include[[:space:]]*"app/' --exclude-dir=app . | grep -v '^\./main\.cpp$'); then
  echo "layering: only main.cpp includes app/:" >&2
  echo "$app" >&2
  bad=1
fi
exit "$bad"
