#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: apt is only touched when something is missing, and the package
# index is refreshed at most once per run.
#
# Each area of the code base lists its packages in scripts/deps.d/*.list
# (one package per line, '#' starts a comment), so that adding a dependency
# never means editing a shared line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wanted=()
for list in "$here"/deps.d/*.list; do
  [ -e "$list" ] || continue
  while read -r line; do
    line=${line%%#*}
    for pkg in $line; do wanted+=("$pkg"); done
  done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=sudo; else
    echo "install-deps: missing packages (${missing[*]}) and not root; install them or run as root" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
