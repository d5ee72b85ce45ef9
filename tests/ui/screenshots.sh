#!/bin/sh
# Opens each view of quillon-gui --demo on a virtual X server (started here
# with xvfb-run) and saves a picture of it into the build tree. Fails when a
# view's picture is missing or empty.
# Usage: screenshots.sh QUILLON_GUI OUTPUT_DIR
set -eu
gui=$1
out=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
rm -f "$out"/*.png
# A fixed screen and no desktop settings, so the pictures only change when
# the windows do.
xvfb-run -a -s "-screen 0 1280x800x24" env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb \
  "$gui" --demo --home "$home" --screenshots "$out"
for view in phones phonebook messages dialer logos ringtones; do
  if [ ! -s "$out/$view.png" ]; then
    echo "no picture of the $view view in $out" >&2
    exit 1
  fi
done
echo "pictures of every view in $out"
