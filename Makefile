# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# A build folder already configured keeps its generator (Ninja, Unix Makefiles,
# ...): CMake refuses to switch generators in place. A new one gets Ninja.
GENERATOR = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null)

.PHONY: all deps-run deps-test configure build run test test-trixie arm64 arm64-here bench \
	arm64-program arm64-program-here firmware-upload format clean

all: build

deps-run:
	@scripts/install-deps run

deps-test:
	@ZUV_NODE_DIR=$(BUILD_DIR)/node scripts/install-deps test

configure: deps-run
	@cmake -S . -B $(BUILD_DIR) -G "$(or $(GENERATOR),Ninja)" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/app/zuv-robot-sim

# CTEST_ARGS picks tests, e.g. CTEST_ARGS="-R robot_on_kernel" or "-LE kernel".
CTEST_ARGS ?=
test: deps-test build
	ctest --test-dir $(BUILD_DIR) --output-on-failure $(CTEST_ARGS)

# `make test` again on Debian 13 (trixie), in a chroot made with debootstrap
# and kept in build/trixie-root; its build folder is build/trixie. As root.
# The GPIO test on the emulated arm64 machine (label arm64-guest) is left to
# the host's `make test`: it already boots each release's arm64 program on
# that release's own kernel and libgpiod, and from inside this chroot it
# would have to make the arm64 chroots and guest roots all over again.
test-trixie:
	@scripts/install-deps chroot
	@scripts/test-in-chroot trixie test CTEST_ARGS="-LE arm64-guest"

# The arm64 build (the Raspberry Pi's), cross-compiled in a Debian 13 chroot
# of its own (build/trixie-arm64-root), its package made and its tests
# without X server or device run under qemu-user; the build folder is
# build/arm64. As root.
arm64:
	@scripts/install-deps chroot
	@ZUV_CHROOT=trixie-arm64 scripts/test-in-chroot trixie arm64-here

# The same on this system itself: it adds arm64 to dpkg's architectures.
arm64-here:
	@scripts/install-deps arm64
	@scripts/cross-arm64 build/arm64

# The arm64 zuv-robot alone, without its tests or package, for the GPIO test
# on an emulated arm64 machine (tests/kernel/robot_on_kernel_gpio.py), built
# in the arm64 chroot of the Debian release RELEASE (bookworm: libgpiod 1.6;
# trixie: libgpiod 2, the same chroot and build folder as `make arm64`).
RELEASE ?= trixie
arm64-program:
	@scripts/install-deps chroot
	@ZUV_CHROOT=$(RELEASE)-arm64 scripts/test-in-chroot $(RELEASE) arm64-program-here

arm64-program-here:
	@scripts/install-deps arm64
	@cmake -S . -B $(BUILD_DIR) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm64-linux-gnu.cmake >/dev/null
	@cmake --build $(BUILD_DIR) -j 2 --target zuv-robot

bench: deps-test build
	$(BUILD_DIR)/bench/bench_step_timing
	$(BUILD_DIR)/bench/bench_panel_responsiveness
	$(BUILD_DIR)/bench/bench_serial_bridge_latency
	python3 bench/remote_latency.py $(BUILD_DIR)/app/zuv-robot-remoto ui/Finestra.ui \
		$(abspath $(BUILD_DIR))/node/node_modules
	python3 bench/remote_half_open.py $(BUILD_DIR)/app/zuv-robot-remoto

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
