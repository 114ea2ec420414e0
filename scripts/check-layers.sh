#!/usr/bin/env bash
# Fails when a file under src/ includes a folder above its own layer. The layers, bottom up; each
# folder includes only itself and the folders before it (main.cpp, outside every folder, includes
# app/ only).
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(toolkit fido config frame select dialogs transfer msglist archive browser app)
bad=0
allowed=""
for layer in "${layers[@]}"; do
  allowed="${allowed:+$allowed|}$layer"
  [ -d "$layer" ] || { echo "layering: no folder src/$layer/" >&2; bad=1; continue; }
  hits=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$layer" |
    grep -Ev "#[[:space:]]*include[[:space:]]*\"($allowed)/" || true)
  if [ -n "$hits" ]; then
    echo "layering: $layer/ may include only $allowed:" >&2
    echo "$hits" >&2
    bad=1
  fi
done
# Every folder has its place in the order.
for dir in */; do
  dir=${dir%/}
  case " ${layers[*]} " in
    *" $dir "*) ;;
    *) echo "layering: src/$dir/ has no place in scripts/check-layers.sh" >&2; bad=1 ;;
  esac
done
hits=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' main.cpp | grep -Ev '#[[:space:]]*include[[:space:]]*"app/' || true)
if [ -n "$hits" ]; then
  echo "layering: main.cpp may include only app/:" >&2
  echo "$hits" >&2
  bad=1
fi
# The mail core's tests run with no screen: tests/fido/ includes only fido/, toolkit/, the system's
# and GoogleTest's headers and the support that itself includes only those (the packet builders,
# the readers' and the writers' fixtures, the fake message store).
fido_support='support/packet_builder\.h|fido_fixture\.h|writer_fixture\.h|fake_store\.h'
src_folders=$(printf '%s|' "${layers[@]}")
hits=$({ grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r ../tests/fido ../tests/support/packet_builder.* |
           grep -Ev "#[[:space:]]*include[[:space:]]*\"(fido/|toolkit/|($fido_support)\")" || true
         grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' -r ../tests/fido ../tests/support/packet_builder.* |
           grep -E "#[[:space:]]*include[[:space:]]*<(\.\.|support/|(${src_folders%|})/)" |
           grep -Ev "#[[:space:]]*include[[:space:]]*<(fido|toolkit)/" || true; })
if [ -n "$hits" ]; then
  echo "layering: tests/fido/ may include only fido/, toolkit/, system and gtest headers and" \
    "support/packet_builder.h, fido_fixture.h, writer_fixture.h, fake_store.h:" >&2
  echo "$hits" >&2
  bad=1
fi
exit "$bad"
