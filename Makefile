# The everyday commands: `make run`, `make test` and `make bench`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps deps-run configure build run headless uninstall-desktop-entry test bench clean

# Builds of one folder wait for each other (two `make run`, or `make run` beside `make bench`):
# two CMake or Ninja runs in one folder at once can leave a truncated library behind that every
# later build links against. `$(call locked,DIR) command` runs the command while it holds
# DIR/.build-lock (flock, released when the command ends).
locked = mkdir -p $(1) && exec 9>$(1)/.build-lock && { flock -n 9 || { echo "make: waiting for another build in $(1) to finish" >&2; flock 9; }; } &&

# Everything: the program, the tests and the benchmarks.
deps:
	scripts/install-deps

# Only what building and running the program needs.
deps-run:
	scripts/install-deps --run

# The program's build: no tests, no benchmarks (and none of their libraries needed).
configure_run = cmake -S . -B $(BUILD) -G Ninja -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCH=OFF $(CMAKE_ARGS)
configure: deps-run
	$(call locked,$(BUILD)) $(configure_run)

# The program alone.
build: deps-run
	$(call locked,$(BUILD)) $(configure_run) && cmake --build $(BUILD) -j $(JOBS) --target kelpforge

run: build
	scripts/install-desktop-entry $(abspath $(BUILD))/app/kelpforge
	$(BUILD)/app/kelpforge

# The kelpforge-headless harness (the same application driven by JSON lines), in the same build.
headless: deps-run
	$(call locked,$(BUILD)) $(configure_run) && cmake --build $(BUILD) -j $(JOBS) --target kelpforge-headless

# Takes back what `make run` registered: the desktop entry and the kelpforge:// default.
uninstall-desktop-entry:
	scripts/uninstall-desktop-entry

# One build, under AddressSanitizer + UndefinedBehaviorSanitizer (its own Sanitize type, -O1 -g1
# with libstdc++'s assertions, each target's sources compiled in batches): the unit and fuzz
# tests, and the end-to-end runs of the same programs (kelpforge-headless against the Node
# peers, the real window under Xvfb).
test: deps
	$(call locked,$(ASAN_BUILD)) cmake -S . -B $(ASAN_BUILD) -G Ninja -DKF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize \
	  -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=OFF -DKF_FUZZ_SECONDS=8 -DKF_UNITY_BUILD=ON $(CMAKE_ARGS) && \
	  cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

# The benchmarks, in the program's build directory (they need the test support library, so
# the tests are defined there too, but only the benchmarks are built), each run the way it
# is meant to be run (scripts/run-benches).
bench: deps
	$(call locked,$(BUILD)) cmake -S . -B $(BUILD) -G Ninja -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=ON $(CMAKE_ARGS) && \
	  cmake --build $(BUILD) -j $(JOBS) --target kf_benches
	scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
