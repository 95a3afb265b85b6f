#!/bin/sh
# Installs what building and testing the package needs, when it is missing:
# R with its headers and a C++ toolchain, Rcpp, RcppParallel, survival and
# testthat. Debian's prebuilt packages (r-base-dev, r-cran-*) are used when R
# comes from Debian (or is absent on a Debian system) and we can run apt-get;
# otherwise the R packages come from CRAN into the project library given as $1.
set -e
LIB="${1:-.lib}"
mkdir -p "$LIB"
NEED="Rcpp RcppParallel survival testthat"

missing_packages() {
  if command -v Rscript >/dev/null 2>&1; then
    R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript -e '
      need <- strsplit(Sys.getenv("NEED"), " ")[[1]]
      cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])'
  else
    echo "$NEED"
  fi
}
export NEED

have_tools() {
  command -v Rscript >/dev/null 2>&1 || return 1
  command -v g++ >/dev/null 2>&1 || return 1
  command -v make >/dev/null 2>&1 || return 1
  [ -f "$(R RHOME)/include/R.h" ] || [ -f /usr/share/R/include/R.h ]
}

missing=$(missing_packages)
tools=yes
have_tools || tools=no

if [ -z "$missing" ] && [ "$tools" = yes ]; then
  exit 0
fi

debian_r=no
if command -v R >/dev/null 2>&1; then
  case "$(R RHOME)" in /usr/lib/R) debian_r=yes ;; esac
elif [ -f /etc/debian_version ]; then
  debian_r=yes
fi

if [ "$debian_r" = yes ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  pkgs=""
  [ "$tools" = yes ] || pkgs="$pkgs r-base-dev"
  for p in $missing; do
    pkgs="$pkgs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
  done
  echo "Installing from Debian:$pkgs"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $pkgs >/dev/null
  missing=$(missing_packages)
  tools=yes
  have_tools || tools=no
fi

if [ "$tools" = no ]; then
  echo "R, its headers, g++ and make are needed to build the package; please install them." >&2
  exit 1
fi

if [ -n "$missing" ]; then
  echo "Installing from CRAN into $LIB: $missing"
  R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript -e "install.packages(strsplit('$missing', ' ')[[1]], lib = '$LIB', repos = 'https://cloud.r-project.org')"
fi
