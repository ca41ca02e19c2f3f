#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout.
set -euo pipefail
build=$1
libdir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null

app="$prefix/$libdir/papyra"
fail=0
for f in papyra64 Glimra64 dynapdf.so bin/NSOCR.so; do
  [ -f "$app/$f" ] || { echo "missing: $app/$f"; fail=1; }
done
for f in papyra64 Glimra64; do
  [ -x "$app/$f" ] || { echo "not executable: $app/$f"; fail=1; }
done
# The build's program folder holds exactly what is installed there, and nothing else.
built=$(cd "$build/app" && find . -mindepth 1 | sort)
installed=$(cd "$app" && find . -mindepth 1 | sort)
if [ "$built" != "$installed" ]; then
  echo "build/app differs from the installed program folder (< build, > installed):"
  diff <(echo "$built") <(echo "$installed") || true
  fail=1
fi
launcher="$prefix/bin/papyra64"
[ -x "$launcher" ] || { echo "missing launcher: $launcher"; fail=1; }
# The launcher must reach the program folder wherever the prefix ends up.
target=$(sed -n 's/^exec "\$here\/\(.*\)" "\$@"$/\1/p' "$launcher")
[ -n "$target" ] && [ -x "$prefix/bin/$target" ] || { echo "launcher does not reach the program folder"; fail=1; }
desktop="$prefix/share/applications/papyra64.desktop"
[ -f "$desktop" ] || { echo "missing desktop entry: $desktop"; fail=1; }
grep -q '^Exec=papyra64' "$desktop" || { echo "desktop entry does not start papyra64"; fail=1; }
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$desktop" || fail=1
fi
[ $fail -eq 0 ] && echo "install layout ok"
exit $fail
