#!/usr/bin/env bash
# Installs what is needed, builds and starts the converter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${PAPYRA_BUILD_DIR:-$root/build}
# Started through sudo, the converter still runs as the user who asked: on
# that user's display, with that user's settings, writing files that user owns.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec sudo -u "$SUDO_USER" \
    --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,QT_QPA_PLATFORM \
    "$build/app/papyra64" "$@"
fi
exec "$build/app/papyra64" "$@"
