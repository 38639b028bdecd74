# The set-up commands of the README. Each installs what is missing first: building,
# running and packaging the toolchain and the libraries (deps); the tests, the
# checks of the sources and the benchmarks also their tools and peers (deps-test).
ARGS ?=
JOBS ?= 2
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
CMAKE_FLAGS ?=

# The build folders and their settings are the presets of CMakePresets.json, so that
# an IDE that opens the project builds the same way as these targets.
# The files clang-tidy reads in `make tidy`: the program's (the tests and benchmarks
# too with TIDY_FILES='/(src|tools|tests|bench)/').
TIDY_FILES ?= /(src|tools)/

.PHONY: deps deps-test configure test-configure build test-build run deb test test-fast asan tsan tidy format format-check bench clean

deps:
	@bash scripts/install-deps.sh

deps-test:
	@bash scripts/install-deps.sh --test

# The tests are built when their libraries are installed (ORVANTA_TESTS=AUTO);
# the test targets ask for them.
configure: deps
	@cmake --preset release $(CMAKE_FLAGS) >/dev/null

test-configure: deps-test
	@cmake --preset release -DORVANTA_TESTS=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test-build: test-configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it links: a first run need not wait for the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta-cli
	@./$(BUILD)/orvanta-cli $(ARGS)

# The Debian package of the program, its manual pages and completions, in $(BUILD)/.
# Only what the package holds is built, not the tests and benchmarks.
# Its dates are those of the last commit (see cmake/OrvantaPackage.cmake): two
# builds of one commit give the same bytes.
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta-cli orvanta_docs
	@cd $(BUILD) && cpack -G DEB

# The whole suite: the sources' format, the normal build, then the sanitizer builds
# of the same tests. A test that did not run (a skip where its peer is missing)
# fails the suite: it would otherwise pass without having proved anything.
test: format-check test-build
	@$(MAKE) --no-print-directory tidy
	@ctest --preset release -j $(JOBS) --output-junit ctest-junit.xml
	@bash scripts/check-skips.sh $(BUILD)/ctest-junit.xml
	@$(MAKE) --no-print-directory asan
	@$(MAKE) --no-print-directory tsan

asan: deps-test
	@cmake --preset asan -DORVANTA_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) --output-junit ctest-junit.xml
	@bash scripts/check-skips.sh $(ASAN_BUILD)/ctest-junit.xml

# Only the tests of the folders whose code starts threads: the commands of the
# terminal runtime (tui), the doctor's workers, the process runner (support), the
# keyring's watchdog (auth), the wizard's workers (ui) and the clone jobs (cmd).
# Left out of this run, and run by the other builds:
# - the hidden read's stop-and-continue test: under the sanitizer its forked reader
#   never stops on SIGTSTP and the test times out; that reader starts no thread;
# - the wizard tests that fork the wizard into a pseudo-terminal (WizardInPty) from a process
#   whose test server already runs threads: the sanitizer cannot run threads in
#   such a child (it hangs); the wizard's workers are still run in-process by the
#   other wizard tests;
# - the completion tests, which run the shells on the program, and this build does
#   not build the program (see tests/CMakeLists.txt).
tsan: deps-test
	@cmake --preset tsan -DORVANTA_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS) --output-junit ctest-junit.xml
	@bash scripts/check-skips.sh $(TSAN_BUILD)/ctest-junit.xml

# clang-tidy 16 with .clang-tidy over the release build's compile commands.
tidy: test-configure
	@TIDY_JOBS=$(JOBS) bash scripts/tidy.sh $(BUILD) '$(TIDY_FILES)'

format-check: deps-test
	@bash scripts/format.sh --check

format: deps-test
	@bash scripts/format.sh

test-fast: test-build
	@ctest --preset release -j $(JOBS)

bench: test-build
	@for b in $(filter-out bench/common.sh,$(wildcard bench/*.sh)); do echo "== $$b"; bash $$b $(BUILD); done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
