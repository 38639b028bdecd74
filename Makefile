# The two set-up commands of the README. Both install what is missing first.
ARGS ?=
JOBS ?= 2
BUILD := build
ASAN_BUILD := build-asan
CMAKE_FLAGS ?=

.PHONY: deps configure build run deb test test-fast asan bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DORVANTA_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it links: a first run need not wait for the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta-cli
	@./$(BUILD)/orvanta-cli $(ARGS)

# The Debian package of the program, its manual pages and completions, in $(BUILD)/.
# Only what the package holds is built, not the tests and benchmarks.
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta-cli orvanta_docs
	@cd $(BUILD) && cpack -G DEB

# The whole suite: the normal build, then the sanitizer build of the same tests.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory asan

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" -DORVANTA_WERROR=ON -DORVANTA_SANITIZE=ON -DORVANTA_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 -LE nosan

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in bench/*.sh; do echo "== $$b"; bash $$b $(BUILD); done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
