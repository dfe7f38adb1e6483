#!/usr/bin/env bash
# scripts/install-mermaid into folders of its own, as a new machine meets it: an empty prefix, one
# where an earlier install stopped halfway (a package.json, no node_modules; node_modules without
# the renderer), and one with an older renderer. Each must end with the same working `mmdc`
# command, which draws a diagram. A step that fails must say so in one line and end non-zero.
# Reaches the npm registry, as the real install does.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/install-mermaid
version=$(sed -n 's/^VERSION=//p' "$script")
work=$(mktemp -d "${TMPDIR:-/tmp}/vaskit-install-mermaid.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

printf 'graph TD\n  A[Start] --> B[End]\n' >"$work/diagram.mmd"

# Installs into <name>/prefix with the command <name>/bin/mmdc; then that command must report the
# pinned version and draw the diagram.
install_and_draw() {
  local name=$1 dir="$work/$1"
  if ! VASKIT_MERMAID_PREFIX="$dir/prefix" VASKIT_MMDC_WRAPPER="$dir/bin/mmdc" \
    "$script" 2>"$dir.err"; then
    fail "$name: install-mermaid failed: $(cat "$dir.err")"
    return
  fi
  local got
  got=$("$dir/bin/mmdc" --version 2>&1) || true
  [ "$got" = "$version" ] || fail "$name: mmdc --version printed '$got', not $version"
  if ! "$dir/bin/mmdc" -q -i "$work/diagram.mmd" -o "$dir/diagram.svg" >"$dir.draw" 2>&1; then
    fail "$name: mmdc could not draw: $(tail -n 3 "$dir.draw")"
  elif ! grep -q '<svg' "$dir/diagram.svg" || ! grep -q 'Start' "$dir/diagram.svg"; then
    fail "$name: mmdc wrote no SVG of the diagram"
  fi
  # A second run finds everything in place and changes nothing.
  local before
  before=$(cat "$dir/bin/mmdc")
  VASKIT_MERMAID_PREFIX="$dir/prefix" VASKIT_MMDC_WRAPPER="$dir/bin/mmdc" "$script" \
    2>"$dir.again" || fail "$name: a second run failed: $(cat "$dir.again")"
  [ ! -s "$dir.again" ] || fail "$name: a second run installed again: $(cat "$dir.again")"
  [ "$(cat "$dir/bin/mmdc")" = "$before" ] || fail "$name: a second run changed the command"
}

# An empty prefix; the command's folder does not exist yet either.
mkdir -p "$work/empty"
install_and_draw empty

# An install that stopped after writing package.json.
mkdir -p "$work/half/prefix"
echo '{ "private": true }' >"$work/half/prefix/package.json"
install_and_draw half

# node_modules without the renderer's package (and no stamp): taken from the finished install.
mkdir -p "$work/norenderer"
cp -a "$work/empty/prefix" "$work/norenderer/prefix"
rm -rf "$work/norenderer/prefix/node_modules/@mermaid-js/mermaid-cli" \
  "$work/norenderer/prefix/node_modules/.bin/mmdc" "$work/norenderer/prefix/.installed"
install_and_draw norenderer

# An older renderer, installed and stamped as an earlier version of the script would have.
mkdir -p "$work/older"
cp -a "$work/empty/prefix" "$work/older/prefix"
(cd "$work/older/prefix" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund \
  --loglevel=error "@mermaid-js/mermaid-cli@11.14.0" >/dev/null)
sed -i "s/^$version /11.14.0 /" "$work/older/prefix/.installed"
install_and_draw older

# Failures name their step in one line and end non-zero, leaving no stamp behind.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\necho "npm ERR! network unreachable" >&2\nexit 7\n' >"$work/fakebin/npm"
chmod 755 "$work/fakebin/npm"
rc=0
PATH="$work/fakebin:$PATH" VASKIT_MERMAID_PREFIX="$work/npmfails/prefix" \
  VASKIT_MMDC_WRAPPER="$work/npmfails/bin/mmdc" "$script" 2>"$work/npmfails.err" || rc=$?
last=$(tail -n 1 "$work/npmfails.err")
[ "$rc" -ne 0 ] || fail "a failing npm install ended with status 0"
[[ $last == "install-mermaid: failed while installing @mermaid-js/mermaid-cli@$version with npm"*"(status 7)" ]] ||
  fail "a failing npm install ended with: $last"
[ ! -e "$work/npmfails/prefix/.installed" ] && [ ! -e "$work/npmfails/bin/mmdc" ] ||
  fail "a failing npm install left a stamp or a command behind"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "install-mermaid: all states end with a working mmdc $version"
