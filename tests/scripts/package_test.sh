#!/usr/bin/env bash
# The install and the Debian package: an install into a fresh prefix runs an
# A/B of the installed reference node against itself with nothing but what it
# installed, and the package holds the programs and their manual pages,
# depends on what they link, keeps the reference node's function names and
# passes lintian without an error or a word about manual pages. Without help2man the build makes no pages, and the
# checks of them are skipped.
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

pages=()
if command -v help2man >/dev/null; then
  pages=(kestrova kestrova-report kestrova-refnode kestrova-ab)
else
  echo "package_test: help2man is missing, so are the manual pages: not checked" >&2
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in kestrova kestrova-report kestrova-refnode kestrova-ab; do
  check "$program is installed" test -x "$prefix/bin/$program"
  check "$program --version" bash -c "'$prefix/bin/$program' --version | grep -q '^$program [^ ]'"
  check "$program --help" bash -c "'$prefix/bin/$program' --help >/dev/null"
done
check "the README is installed" test -f "$prefix/share/doc/kestrova/README.md"
check "the docs it links to are installed beside it" test -f "$prefix/share/doc/kestrova/docs/run.md"
for program in "${pages[@]}"; do
  page=$prefix/share/man/man1/$program.1.gz
  check "$program(1) is installed" test -f "$page"
  # Rendered as man renders it, troff's complaints on stderr.
  check "$program(1) names the program and renders without a complaint" bash -c \
    "MANWIDTH=80 man -l '$page' 2>'$work/man.err' | grep -qE '^ *$program +- ' && ! [ -s '$work/man.err' ]"
done

# Only the installed programs: no checkout, no build directory on the way.
status=0
env -u KESTROVA -u KESTROVA_REPORT PATH=/usr/bin:/bin AB_DIR="$work/ab" \
  "$prefix/bin/kestrova-ab" "$prefix/bin/kestrova-refnode" "$prefix/bin/kestrova-refnode" 4 -- --n 100 --queries 10 \
  >"$work/ab.out" 2>&1 || status=$?
check "the installed A/B gives a verdict (status $status)" test "$status" -le 1
check "the installed A/B writes its page" test -s "$work/ab/report.html"
check "the installed A/B says where its page is" grep -q "^ab: report page $work/ab/report.html$" "$work/ab.out"
[ "$status" -le 1 ] || tail -n 20 "$work/ab.out" >&2

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
deb=$(ls "$work"/pkg/kestrova_*_amd64.deb 2>/dev/null | head -n 1)
check "the package is built as kestrova_<version>_amd64.deb" test -n "$deb"
if [ -n "$deb" ]; then
  dpkg-deb --info "$deb" >"$work/info"
  check "the package depends on the libraries it links" grep -q '^ Depends: .*libgrpc++' "$work/info"
  check "the package depends on procps" grep -q '^ Depends: procps' "$work/info"
  check "the package recommends valgrind, for --instructions" grep -q '^ Recommends: valgrind' "$work/info"
  check "the package recommends heaptrack, for --heap" grep -q '^ Recommends: .*heaptrack, libheaptrack' "$work/info"
  dpkg-deb --contents "$deb" >"$work/contents"
  for file in usr/bin/kestrova usr/bin/kestrova-report usr/bin/kestrova-refnode usr/bin/kestrova-ab \
              usr/share/doc/kestrova/README.md usr/share/doc/kestrova/copyright usr/share/doc/kestrova/changelog.gz \
              usr/lib/kestrova/libkestrova-heaptrack-follow.so; do
    check "the package holds $file" grep -q " \./$file$" "$work/contents"
  done
  for program in "${pages[@]}"; do
    check "the package holds $program(1)" grep -q " \./usr/share/man/man1/$program.1.gz$" "$work/contents"
  done
  check "the package holds nothing of the build or the tests" bash -c "! grep -qE 'fake_node|_test|\.a$|include/' '$work/contents'"
  dpkg-deb --extract "$deb" "$work/root"
  check "the packaged reference node keeps its function names" \
    bash -c "nm '$work/root/usr/bin/kestrova-refnode' | grep -q 'hash_rounds'"
  check "the programs nobody profiles are stripped" \
    bash -c "! readelf -S '$work/root/usr/bin/kestrova' '$work/root/usr/bin/kestrova-report' | grep -q '\\.symtab'"
  lintian "$deb" >"$work/lintian" 2>&1
  check "lintian finds no error" bash -c "! grep -q '^E:' '$work/lintian'"
  grep '^E:' "$work/lintian" >&2
  if [ ${#pages[@]} -gt 0 ]; then
    check "lintian says nothing about manual pages" bash -c "! grep -qiE 'man(ual)?-?page' '$work/lintian'"
    grep -iE 'man(ual)?-?page' "$work/lintian" >&2
  fi
fi

finish package_test
