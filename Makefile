# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# A build folder already configured keeps its generator (Ninja, Unix Makefiles,
# ...): CMake refuses to switch generators in place. A new one gets Ninja.
GENERATOR = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null)

.PHONY: all deps-run deps-test configure build run test bench firmware-upload format clean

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
	$(BUILD_DIR)/bench/bench_serial_bridge_latency

# Flashes the serial bridge's firmware onto an Arduino Uno through its
# bootloader. A Nano with the old bootloader: VELOCITA=57600.
PORTA ?= /dev/ttyACM0
VELOCITA ?= 115200
firmware-upload: configure
	@cmake --build $(BUILD_DIR) --target bridge_firmware
	avrdude -c arduino -p m328p -P $(PORTA) -b $(VELOCITA) -D \
		-U flash:w:$(BUILD_DIR)/firmware/zuv-robot-bridge.hex:i

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
