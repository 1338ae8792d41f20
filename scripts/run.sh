#!/usr/bin/env bash
# Builds the launcher (release) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF >/dev/null
cmake --build build
launcher=build/src/app/quarn-launcher
if [ -x "$launcher" ]; then
  exec "$launcher" "$@"
fi
cat <<MSG

Built. The launcher program itself does not exist yet: so far the build holds the libraries
(src/core, src/manifest, ...) and their tests, which scripts/test.sh runs. See README.md for
what is built so far.
MSG
