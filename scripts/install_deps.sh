#!/bin/sh
# Installs what building, testing and checking the package needs, when it is
# missing: R with its headers and a C++ toolchain; the R packages Rcpp,
# RcppParallel, survival and testthat; roxygen2, which writes the help pages
# and NAMESPACE (make docs); knitr, rmarkdown and pandoc for the vignette;
# qpdf, which R CMD check --as-cran uses on the built vignette; the
# suggested packages that the tests and vignettes use when present
# (riskRegression, prodlim, future, future.apply, progressr, cmprsk,
# data.table, ranger). Debian's
# prebuilt packages (r-base-dev, r-cran-*, pandoc) are used
# when R comes from Debian (or is absent on a Debian system) and we can run
# apt-get; otherwise the R packages come from the repositories R is set up
# with (getOption("repos")) into the project library given as $1; when R has
# none, the script stops and says how to set one. When everything is present
# it only checks.
set -e
LIB="${1:-.lib}"
mkdir -p "$LIB"
NEED="Rcpp RcppParallel survival testthat roxygen2 knitr rmarkdown riskRegression prodlim future future.apply progressr cmprsk data.table ranger"

missing_packages() {
  if command -v Rscript >/dev/null 2>&1; then
    R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript -e '
      need <- strsplit(Sys.getenv("NEED"), " ")[[1]]
      found <- vapply(need, function(p) nzchar(system.file(package = p)), logical(1))
      cat(need[!found])'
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

# rmarkdown finds pandoc on the PATH or in RSTUDIO_PANDOC.
have_pandoc() {
  command -v pandoc >/dev/null 2>&1 || [ -x "${RSTUDIO_PANDOC:-/nonexistent}/pandoc" ]
}

missing=$(missing_packages)
tools=yes
have_tools || tools=no
pandoc=yes
have_pandoc || pandoc=no
qpdf=yes
command -v qpdf >/dev/null 2>&1 || qpdf=no

if [ -z "$missing" ] && [ "$tools" = yes ] && [ "$pandoc" = yes ] && [ "$qpdf" = yes ]; then
  exit 0
fi

debian_r=no
if command -v R >/dev/null 2>&1; then
  case "$(R RHOME)" in /usr/lib/R) debian_r=yes ;; esac
elif [ -f /etc/debian_version ]; then
  debian_r=yes
fi
can_apt=no
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  can_apt=yes
fi

pkgs=""
[ "$pandoc" = yes ] || [ "$can_apt" = no ] || pkgs="pandoc"
[ "$qpdf" = yes ] || [ "$can_apt" = no ] || pkgs="$pkgs qpdf"
if [ "$debian_r" = yes ] && [ "$can_apt" = yes ]; then
  [ "$tools" = yes ] || pkgs="$pkgs r-base-dev"
  for p in $missing; do
    pkgs="$pkgs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
  done
fi
if [ -n "$pkgs" ]; then
  echo "Installing from Debian:$pkgs"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
  missing=$(missing_packages)
  tools=yes
  have_tools || tools=no
  pandoc=yes
  have_pandoc || pandoc=no
  qpdf=yes
  command -v qpdf >/dev/null 2>&1 || qpdf=no
fi

if [ "$tools" = no ]; then
  echo "R, its headers, g++ and make are needed to build the package; please install them." >&2
  exit 1
fi
if [ "$pandoc" = no ]; then
  echo "pandoc is missing: the vignette cannot be built (make check needs it)." >&2
fi
if [ "$qpdf" = no ]; then
  echo "qpdf is missing: R CMD check --as-cran will warn about it." >&2
fi

if [ -n "$missing" ]; then
  echo "Installing from R's repositories into $LIB: $missing"
  # Only the repositories R is set up with; "@CRAN@" is the placeholder of an
  # unset mirror.
  MISSING="$missing" DEPS_LIB="$LIB" R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript -e '
    repos <- getOption("repos")
    repos <- repos[!is.na(repos) & !repos %in% c("", "@CRAN@")]
    if (!length(repos)) {
      stop("R has no package repository set, so the missing packages (",
           Sys.getenv("MISSING"), ") cannot be installed. Set one with\n",
           "  options(repos = c(CRAN = \"<a mirror>\"))\n",
           "in the site profile (Rprofile.site in R.home(\"etc\")) or in your ~/.Rprofile, ",
           "then run this script again.", call. = FALSE)
    }
    install.packages(strsplit(Sys.getenv("MISSING"), " ")[[1]], lib = Sys.getenv("DEPS_LIB"),
                     repos = repos)'
fi
