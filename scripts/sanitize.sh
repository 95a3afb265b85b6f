#!/bin/sh
# make sanitize: builds the package with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/sanitize.Makevars) into its own library
# ($1, never the library of `make test`), checks that quoria.so carries the
# instrumentation, then runs the whole test suite and the demo in R started with
# g++'s sanitizer runtime preloaded. Fails on a failed test or any sanitizer
# report. Run from the project folder.
set -eu
LIB="${1:-.lib-sanitize}"
ROOT=$(pwd)
case "$LIB" in /*) ;; *) LIB="$ROOT/$LIB" ;; esac

for rt in libasan.so libubsan.so; do
  if [ ! -e "$(g++ -print-file-name=$rt)" ]; then
    echo "sanitize: g++ has no $rt; on Debian it comes with g++ (libasan8, libubsan1)." >&2
    exit 1
  fi
done
ASAN_RT=$(readlink -f "$(g++ -print-file-name=libasan.so)")
UBSAN_RT=$(readlink -f "$(g++ -print-file-name=libubsan.so)")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quoria-sanitize.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Build from a copy of the package sources, so that no instrumented object is
# left in src/ for a later plain build to pick up.
mkdir -p "$WORK/quoria"
tar -cf - --exclude='*.o' --exclude='*.so' DESCRIPTION NAMESPACE R man src |
  (cd "$WORK/quoria" && tar -xf -)
rm -rf "$LIB"
mkdir -p "$LIB"
echo "sanitize: installing into $LIB"
# The instrumented library cannot be loaded by a plain R: no load test.
R_MAKEVARS_USER="$ROOT/scripts/sanitize.Makevars" \
  R CMD INSTALL --no-test-load -l "$LIB" "$WORK/quoria" >"$WORK/install.log" 2>&1 || {
  cat "$WORK/install.log"
  echo "sanitize: the instrumented build failed." >&2
  exit 1
}

# The instrumentation is live only if quoria.so needs the sanitizer runtime
# and its code calls the address checks.
SO="$LIB/quoria/libs/quoria.so"
needed=$(readelf -d "$SO" | grep NEEDED || true)
for rt in libasan libubsan; do
  if ! echo "$needed" | grep -q "\[$rt\.so"; then
    echo "sanitize: $SO does not link $rt." >&2
    exit 1
  fi
done
if ! nm -D --undefined-only "$SO" | grep -q '__asan_report_load'; then
  echo "sanitize: $SO has no address checks." >&2
  exit 1
fi
echo "sanitize: $SO links $(basename "$ASAN_RT") and $(basename "$UBSAN_RT")"

# Runs R under the sanitizer runtime; output goes to the terminal and to log
# $1. Fails on a non-zero exit or on any report in the log.
run_sanitized() {
  log="$1"
  shift
  ( set +e
    LD_PRELOAD="$ASAN_RT $UBSAN_RT" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" "$@" 2>&1
    echo "$?" >"$log.status" ) | tee "$log"
  status=$(cat "$log.status")
  if grep -Eq '(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:' "$log"; then
    echo "sanitize: a sanitizer report, above." >&2
    return 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "sanitize: R exited with status $status." >&2
    return 1
  fi
}

echo "sanitize: the test suite"
run_sanitized "$WORK/tests.log" Rscript scripts/run_tests.R
echo "sanitize: the demo"
mkdir -p "$WORK/demo"
(cd "$WORK/demo" && run_sanitized "$WORK/demo.log" Rscript "$ROOT/scripts/demo.R")
echo "sanitize: no sanitizer report"
