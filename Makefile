# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# A build folder already configured keeps its generator (Ninja, Unix Makefiles,
# ...): CMake refuses to switch generators in place. A new one gets Ninja.
GENERATOR = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null)

.PHONY: all deps-run deps-test configure build run test bench format clean

all: build

deps-run:
	@scripts/install-deps run

deps-test:
	@scripts/install-deps test

configure: deps-run
	@cmake -S . -B $(BUILD_DIR) -G "$(or $(GENERATOR),Ninja)" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/app/zuv-robot-sim

test: deps-test build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

bench: deps-test build
	$(BUILD_DIR)/bench/bench_step_timing
	$(BUILD_DIR)/bench/bench_panel_responsiveness

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
