# make test: install what is missing, build and install the package into
#            .lib, and run the whole test suite.
# make demo: the same set-up, then the demo script.
# make check: R CMD check --as-cran on the built package.
# make bench: every benchmark script under bench/.
# make sanitize: the package built with AddressSanitizer and
#            UndefinedBehaviorSanitizer into .lib-sanitize, then the test suite
#            and the demo under them (scripts/sanitize.sh); fails on any report.
# make valgrind: fits of every objective under valgrind
#            (scripts/valgrind_fits.R); fails on any memory error.
LIB ?= $(CURDIR)/.lib
SANITIZE_LIB ?= $(CURDIR)/.lib-sanitize
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: deps install test demo check bench sanitize valgrind clean

deps:
	@sh scripts/install_deps.sh "$(LIB)"

install: deps
	mkdir -p "$(LIB)"
	R CMD INSTALL --preclean -l "$(LIB)" .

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
	rm -rf "$(LIB)" "$(SANITIZE_LIB)" check src/*/*.o src/*.so
