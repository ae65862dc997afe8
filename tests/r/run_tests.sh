#!/bin/sh
# The R package's tests: installs r/talvoren from the checkout into a
# library of the build tree (its C++ library built by the package's own
# configure, in a build folder kept there between runs), then runs its
# testthat tests against the command line program of this build.
#
#   tests/r/run_tests.sh SOURCE_DIR WORK_DIR TALVOREN_EXE
#
# Exit 77 (skipped) with a message when R or one of the R packages the
# tests need is missing: tools/setup --r installs them. On success it
# leaves WORK_DIR/testthat.ok, which CI looks for.
set -eu
src=$1
work=$2
exe=$3

if ! command -v Rscript >/dev/null 2>&1 || ! command -v R >/dev/null 2>&1; then
  echo "R is not installed: the R package's tests are skipped (tools/setup --r installs R)"
  exit 77
fi
for p in Rcpp testthat jsonlite png; do
  if ! Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1; then
    echo "the R package $p is not installed: the R package's tests are skipped (tools/setup --r installs it)"
    exit 77
  fi
done

rm -f "$work/testthat.ok"
mkdir -p "$work/lib"
rm -rf "$work/pkg"
mkdir -p "$work/pkg"
# A copy of the package without what an earlier build left in it.
tar -C "$src/r" --exclude=talvoren-build --exclude='*.o' --exclude='*.so' --exclude=Makevars -cf - talvoren |
  tar -C "$work/pkg" -xf -
if ! TALVOREN_SOURCE_DIR="$src" TALVOREN_R_BUILD_DIR="$work/cmake" \
     R CMD INSTALL --no-multiarch --library="$work/lib" "$work/pkg/talvoren" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "R CMD INSTALL of r/talvoren failed"
  exit 1
fi

cd "$work"
TALVOREN_SOURCE_DIR="$src" TALVOREN_EXE="$exe" R_LIBS="$work/lib" Rscript -e "
  results <- testthat::test_dir('$src/r/talvoren/tests/testthat', package = 'talvoren', load_package = 'installed',
                                reporter = 'summary', stop_on_failure = TRUE)
  d <- as.data.frame(results)
  line <- sprintf('testthat: %d passed, %d failed, %d skipped', sum(d\$nb - d\$failed - d\$skipped), sum(d\$failed),
                  sum(d\$skipped))
  cat(line, '\n')
  if (any(d\$skipped > 0)) quit(status = 1)
  writeLines(line, 'testthat.ok')
"
