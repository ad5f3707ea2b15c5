#!/usr/bin/env bash
# The Debian package of this build: made by CPack as scripts/package makes
# it, its control fields, unpacked into a throwaway root; the installed
# sample maker makes a set, the installed tremola-batch analyses it, and
# every installed man page formats without a warning. lintian, where it is
# installed, finds no error.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BUILD_DIR:?}"
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(tremola VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")

(cd "$TREMOLA_BUILD_DIR" && cpack -G DEB -B "$work/cpack") > "$work/cpack.log" 2>&1
deb="$work/cpack/tremola_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ]
check "cpack makes $(basename "$deb")" $? "$(tail -5 "$work/cpack.log")"
[ -f "$deb" ] || { checks_done; exit 1; }

dpkg-deb -f "$deb" > "$work/control"
grep -q "^Version: $version$" "$work/control" && grep -q "^Maintainer: .*<.*@.*>$" "$work/control" &&
  grep -q "^Description: pulse-shape discrimination" "$work/control"
check "control: version, maintainer, description" $? "$(cat "$work/control")"
# dpkg-shlibdeps found the libraries the programs link; the figures' font is named.
depends=$(sed -n 's/^Depends: //p' "$work/control")
for lib in libc6 libstdc++6 libgsl libglut libegl1 libpng16 libcairo2 libfontconfig1 fonts-dejavu-core libcpp-httplib; do
  [[ "$depends" == *"$lib"* ]]
  check "depends on $lib" $? "($depends)"
done

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for program in tremola tremola-batch tremola-sample-data; do
  [ -x "$usr/bin/$program" ] && [ "$("$usr/bin/$program" --version)" = "$program $version" ]
  check "installed $program answers --version" $?
  page=$usr/share/man/man1/$program.1.gz
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$work/page.txt" 2> "$work/warnings.txt"
  status=$?
  [ "$status" = 0 ] && [ ! -s "$work/warnings.txt" ] && grep -q "^SYNOPSIS" "$work/page.txt" &&
    grep -q "^EXIT STATUS" "$work/page.txt" && grep -q "^EXAMPLES" "$work/page.txt"
  check "man -l $program.1.gz" $? "(status $status: $(head -3 "$work/warnings.txt"))"
done
# The live page's module, where the installed tremola-batch looks for it.
[ -f "$usr/lib/tremola/tremola_live.so" ]
check "the live page's module in lib/tremola" $?
for doc in README.md copyright changelog.gz docs/tremola_sample.png; do
  [ -s "$usr/share/doc/tremola/$doc" ]
  check "document $doc" $?
done

# The installed programs on a set the installed sample maker makes.
"$usr/bin/tremola-sample-data" --out "$work/set" --seed 2 --cache --no-records > /dev/null
check "installed sample maker" $?
(cd "$work/set" && env -u DISPLAY "$usr/bin/tremola-batch" > out.txt 2> err.txt)
status=$?
[ "$status" = 0 ] && grep -q '^FoM: [0-9.]*$' "$work/set/out.txt" && [ ! -s "$work/set/err.txt" ]
check "installed tremola-batch measures the FoM" $? "(status $status: $(head -3 "$work/set/err.txt"))"
# Its figures come from the module installed beside it.
(cd "$work/set" && env -u DISPLAY "$usr/bin/tremola-batch" --bands 0.1,0.4,1.8 --png p.png --figures pdf > out.txt 2> err.txt)
status=$?
[ -s "$usr/lib/tremola/tremola-figures.so" ] && [ -s "$work/set/p_psd.pdf" ] && ! grep -q "module" "$work/set/err.txt"
check "installed tremola-batch writes its figures with the installed module" $? \
  "(status $status: $(head -3 "$work/set/err.txt"))"

if command -v lintian > /dev/null; then
  lintian --allow-root --fail-on error "$deb" > "$work/lintian.txt" 2>&1
  check "lintian: no error" $? "$(grep '^E:' "$work/lintian.txt")"
else
  echo "lintian is not installed: skipped"
fi

checks_done
