# make test: install what is missing, build and install the package into
#            .lib when its sources changed since the last install, and run
#            the whole test suite.
# make demo: the same set-up, then the demo script.
# make check: R CMD check --as-cran on the built package.
# make docs: the help pages (man/), NAMESPACE and the Collate field of
#            DESCRIPTION written by roxygen2 from the #' comments in R/.
# make bench: every benchmark script under bench/.
# make sanitize: the package built with AddressSanitizer and
#            UndefinedBehaviorSanitizer into .lib-sanitize, then the test suite
#            and the demo under them (scripts/sanitize.sh); fails on any report.
# make valgrind: fits of every objective under valgrind
#            (scripts/valgrind_fits.R); fails on any memory error.
LIB ?= $(CURDIR)/.lib
SANITIZE_LIB ?= $(CURDIR)/.lib-sanitize
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: deps install test demo check docs bench sanitize valgrind clean

deps:
	@sh scripts/install_deps.sh "$(LIB)"

# The package is installed only when a file it is built from changed since
# the last install, which leaves a stamp in the library. Without a stamp (a
# fresh clone, or after make clean) the build starts clean (--preclean);
# otherwise R's make recompiles the changed sources only. It does not follow
# headers, so a changed header or Makevars removes every object first. The
# list of sources is kept next to the stamp and rewritten when it changes, so
# that a removed or renamed file also reinstalls.
STAMP := $(LIB)/.quoria-installed
SOURCE_LIST := $(LIB)/.quoria-sources
PKG_FILES := DESCRIPTION NAMESPACE $(sort $(shell find R man src -type f ! -name '*.o' \
               ! -name '*.so' ! -name '*.dll' 2>/dev/null))
$(shell mkdir -p "$(LIB)" && { echo "$(PKG_FILES)" | cmp -s - "$(SOURCE_LIST)" || \
          echo "$(PKG_FILES)" > "$(SOURCE_LIST)"; })

install: $(STAMP)

$(STAMP): $(PKG_FILES) $(SOURCE_LIST) | deps
	@if [ ! -f "$(STAMP)" ] || [ ! -d "$(LIB)/quoria" ]; then \
	  echo "R CMD INSTALL --preclean -l $(LIB) ."; \
	  R CMD INSTALL --preclean -l "$(LIB)" .; \
	else \
	  if [ -n "$$(find src -newer "$(STAMP)" \( -name '*.h' -o -name 'Makevars*' \))" ]; then \
	    echo "A header or Makevars changed: every object is rebuilt."; \
	    rm -f src/*.o src/*/*.o src/*.so; \
	  fi; \
	  echo "R CMD INSTALL -l $(LIB) ."; \
	  R CMD INSTALL -l "$(LIB)" .; \
	fi
	touch "$(STAMP)"

test: install
	Rscript scripts/run_tests.R

demo: install
	Rscript scripts/demo.R

# Objects of an in-place install would end up in the source tarball.
check: deps
	rm -rf check && mkdir -p check
	rm -f src/*.o src/*/*.o src/*.so
	cd check && R CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  R CMD check --as-cran --no-manual quoria_*.tar.gz

# roxygen2 reads the package by sourcing R/ (Roxygen field of DESCRIPTION), so
# nothing is compiled. The settings' arguments come from R/settings.R (@eval).
docs: deps
	Rscript -e 'roxygen2::roxygenise()'

bench: install
	for f in bench/bench_*.R; do echo "== $$f"; Rscript "$$f" || exit 1; done

# Needs g++'s sanitizer runtime (libasan, libubsan: Debian installs them with g++).
sanitize: deps
	sh scripts/sanitize.sh "$(SANITIZE_LIB)"

# Valgrind is installed from Debian when it is missing and we are root.
valgrind: install
	@command -v valgrind >/dev/null 2>&1 || { \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "Installing valgrind from Debian"; apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null; \
	  else \
	    echo "make valgrind needs valgrind; please install it (Debian: apt-get install valgrind)." >&2; \
	    exit 1; \
	  fi; }
	R -d "valgrind --error-exitcode=1" --vanilla --no-echo -f scripts/valgrind_fits.R

clean:
	rm -rf "$(LIB)" "$(SANITIZE_LIB)" check src/*.o src/*/*.o src/*.so
