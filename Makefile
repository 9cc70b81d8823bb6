# The two everyday commands: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build run test test-main test-asan bench clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

# The program alone (no tests, no benchmarks).
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target kelpforge

run: build
	scripts/install-desktop-entry $(abspath $(BUILD))/app/kelpforge
	$(BUILD)/app/kelpforge

test: deps
	$(MAKE) test-main
	$(MAKE) test-asan

# The programs and the end-to-end runs: kelpforge-headless driven by the Node peers, and the
# real window under Xvfb. Unit and fuzz tests run in the sanitizer build below.
test-main:
	cmake -S . -B $(BUILD) -G Ninja -DKF_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Unit and fuzz tests under AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DKF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize \
	  -DKF_BUILD_BENCH=OFF -DKF_FUZZ_SECONDS=8 $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target kf_unit_tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900 -L 'unit|fuzz'

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target kf_benches
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
