#!/bin/sh
# Installs what building and testing the package needs, when it is missing:
# a C++ compiler and R's headers, Rcpp, RcppParallel, survival and testthat.
# Debian's prebuilt r-cran-* packages are used when R comes from Debian and we
# can run apt-get; otherwise the R packages come from CRAN into the project
# library given as $1.
set -e
LIB="${1:-.lib}"
mkdir -p "$LIB"

missing=$(R_LIBS="$LIB" Rscript -e '
  need <- c("Rcpp", "RcppParallel", "survival", "testthat")
  cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])')

have_tools=yes
command -v g++ >/dev/null 2>&1 || have_tools=no
command -v make >/dev/null 2>&1 || have_tools=no
[ -f "$(R RHOME)/include/R.h" ] || [ -f /usr/share/R/include/R.h ] || have_tools=no

if [ -z "$missing" ] && [ "$have_tools" = yes ]; then
  exit 0
fi

debian_r=no
case "$(R RHOME)" in /usr/lib/R) debian_r=yes ;; esac
if [ "$debian_r" = yes ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  pkgs=""
  [ "$have_tools" = yes ] || pkgs="$pkgs r-base-dev"
  for p in $missing; do
    pkgs="$pkgs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
  done
  echo "Installing from Debian:$pkgs"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $pkgs >/dev/null
  missing=$(R_LIBS="$LIB" Rscript -e '
    need <- c("Rcpp", "RcppParallel", "survival", "testthat")
    cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])')
fi

if [ -n "$missing" ]; then
  echo "Installing from CRAN into $LIB: $missing"
  R_LIBS="$LIB" Rscript -e "install.packages(strsplit('$missing', ' ')[[1]], lib = '$LIB', repos = 'https://cloud.r-project.org')"
fi
