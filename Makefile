# The two everyday commands: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build run test bench clean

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

# One build, under AddressSanitizer + UndefinedBehaviorSanitizer (its own Sanitize type, -O1 -g1
# with libstdc++'s assertions): the unit and fuzz tests, and the end-to-end runs of the same
# programs (kelpforge-headless against the Node peers, the real window under Xvfb).
test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DKF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize \
	  -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=OFF -DKF_FUZZ_SECONDS=8 $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target kf_benches
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
