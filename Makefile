# make test: install what is missing, build and install the package into
#            .lib, and run the whole test suite.
# make demo: the same set-up, then the demo script.
# make check: R CMD check --as-cran on the built package.
# make bench: every benchmark script under bench/.
LIB ?= $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: deps install test demo check bench clean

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

clean:
	rm -rf "$(LIB)" check src/*/*.o src/*.so
