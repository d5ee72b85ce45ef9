#!/usr/bin/env bash
# The Debian package: built by CPack from this build tree, its contents
# listed, lintian when it is installed, unpacked into a throw-away root and
# run from there; then, as root on a machine without Quillon installed,
# installed with dpkg, used, removed and purged again, leaving the machine
# as it was.
#
#   package_test.sh BUILD_DIR
# Exit status 77 (shown as skipped) when dpkg -i cannot be tried here: not
# root, or Quillon is already installed (it is not this test's to replace).
set -euo pipefail

build=$1
work=$(mktemp -d)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then dpkg --purge quillon >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# 1. Build the package into a directory of our own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/quillon_*.deb)
[ -f "$deb" ] || fail "no package was made"

# 2. What it holds.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/quillon /usr/bin/quillon-phonesim /usr/bin/quillon-setup /usr/bin/quillon-appmgr \
            /usr/lib/quillon/libveldrin.so.0 /usr/lib/quillon/libquillonsetup.so.0 \
            /usr/share/applications/quillon-setup.desktop /usr/share/icons/hicolor/scalable/apps/quillon.svg \
            /usr/share/doc/quillon/copyright; do
  grep -qx "$path" "$work/contents" || fail "$path is missing from the package"
done
# Nothing of the build or the tests, and no development symlinks.
if grep -E '/usr/local|_tests$|fake_|/include/|libveldrin\.so$' "$work/contents"; then fail "stray files in the package"; fi
dpkg-deb -f "$deb" Depends | grep -q freepats || fail "Depends lacks freepats"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "Depends lacks Qt (dpkg-shlibdeps did not run?)"

# 3. Lintian, when this machine has it: errors fail the test.
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --suppress-tags no-manual-page,binary-without-manpage "$deb" ||
    fail "lintian reports errors"
fi

# 4. A throw-away root: the programs find their private libraries through
# their relative run path, and the setup run registers the module there.
root=$work/root
dpkg-deb -x "$deb" "$root"
export QUILLON_HOME=$work/home
"$root/usr/bin/quillon" --help >/dev/null || fail "quillon --help fails in the unpacked root"
"$root/usr/bin/quillon-appmgr" || fail "registration in the unpacked root fails"
grep -q "$root/usr/lib/quillon/libveldrin.so" "$QUILLON_HOME/config/registry.txt" ||
  fail "the registry does not name the unpacked module"
"$root/usr/bin/quillon-appmgr" --remove
if grep -q "libveldrin" "$QUILLON_HOME/config/registry.txt"; then fail "removal left the registration"; fi
unset QUILLON_HOME

# 5. The real thing, where this test may do it.
if [ "$(id -u)" != 0 ]; then echo "package test: not root, dpkg -i not tried"; exit 77; fi
if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q installed; then
  echo "package test: a quillon package is installed already; dpkg -i not tried"; exit 77
fi
[ -e /var/lib/quillon ] && fail "/var/lib/quillon exists without the package; refusing to touch it"
registry=/var/lib/quillon/config/registry.txt
installed_here=1
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
grep -q '/usr/lib/quillon/libveldrin.so' "$registry" || fail "the machine's registry does not name the installed module"
quillon --help >/dev/null || fail "installed quillon --help fails"
if quillon --version >/dev/null 2>&1; then :; fi  # not every build has --version yet
[ -n "$(man -w quillon 2>/dev/null)" ] && { man quillon >/dev/null || fail "man quillon fails"; }
env -u QUILLON_PHONESIM QUILLON_HOME=$work/demo-home quillon demo >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log" >&2; fail "installed quillon demo fails"; }
dpkg -r quillon >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
if grep -q 'libveldrin' "$registry"; then fail "dpkg -r left the registration"; fi
[ ! -e /usr/bin/quillon ] || fail "dpkg -r left /usr/bin/quillon"
dpkg --purge quillon >/dev/null 2>&1 || fail "dpkg --purge failed"
installed_here=0
[ ! -e /var/lib/quillon ] || fail "purge left /var/lib/quillon"
echo "package test: built, checked, installed, used, removed and purged"
