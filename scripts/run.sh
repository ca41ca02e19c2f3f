#!/usr/bin/env bash
# Installs what is needed, builds and starts the converter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${PAPYRA_BUILD_DIR:-$root/build}
exec "$build/app/papyra64" "$@"
