# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

# What is downloaded or made once (the other releases' systems, the emulated
# machines' kernels and roots, compiled objects, npm packages, the naming
# check's results) is kept outside the tree, for every clone of it:
# scripts/cache-folder.
CACHE_DIR := $(shell scripts/cache-folder)
export ZUV_CACHE_DIR := $(CACHE_DIR)
# ccache keeps its objects there too, found by a clone anywhere: paths are
# taken relative to the tree, and the folder a file is compiled in is not
# part of what is looked up.
export CCACHE_DIR := $(CACHE_DIR)/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

# A build folder already configured keeps its generator (Ninja, Unix Makefiles,
# ...): CMake refuses to switch generators in place. A new one gets Ninja.
GENERATOR = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null)

.PHONY: all deps-run deps-full deps-test deps-chroot deps-all configure configure-full build \
	build-full run test test-all test-emulated test-trixie arm64 arm64-here bench arm64-program \
	arm64-program-here deb deb-trixie firmware-upload format clean clean-cache

all: build

deps-run:
	@scripts/install-deps run

deps-full:
	@scripts/install-deps full

deps-test:
	@ZUV_NODE_DIR=$(BUILD_DIR)/node scripts/install-deps test

deps-chroot:
	@scripts/install-deps chroot

deps-all:
	@ZUV_NODE_DIR=$(BUILD_DIR)/node scripts/install-deps all

# What is built beside zuv-robot and zuv-robot-sim, each part a CMake switch
# (CMakeLists.txt) with the packages it needs: the tests, the bench, the
# serial bridge's firmware, zuv-robot-remoto. `make run` and `make build`
# configure a new build folder with them all off: running the simulator needs
# neither their packages (scripts/install-deps run) nor their build time.
# `make test`, `make deb`, `make bench`, `make firmware-upload` and `make
# test-all` turn them all on, in the same folder. `make run` and `make build`
# leave a folder already configured as it is: after `make test` it stays
# whole (`make run` builds only the simulator in it, and the next `make test`
# has nothing to rebuild), and one configured by hand keeps its own choice.
# CMAKE_FLAGS comes last and can set any switch: CMAKE_FLAGS=-DZUV_BUILD_REMOTE=ON.
SWITCHES := ZUV_BUILD_TESTS ZUV_BUILD_BENCH ZUV_BUILD_FIRMWARE ZUV_BUILD_REMOTE
CONFIGURE = cmake -S . -B $(BUILD_DIR) -G "$(or $(GENERATOR),Ninja)" \
	$$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure: deps-run
	@$(CONFIGURE) $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,$(SWITCHES:%=-D%=OFF)) \
		$(CMAKE_FLAGS) >/dev/null

configure-full: deps-full
	@$(CONFIGURE) $(SWITCHES:%=-D%=ON) -DZUV_CACHE_DIR=$(CACHE_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

build-full: configure-full
	@cmake --build $(BUILD_DIR)

run: configure
	@cmake --build $(BUILD_DIR) --target zuv-robot-sim
	$(BUILD_DIR)/app/zuv-robot-sim

# Every test on this machine's own kernel and X server: the Qt Test
# programs, the fake devices, the panel in private X servers and on Wayland,
# the remote panel, the package. The emulated machines (label kernel) are
# `make test-all`'s. Tests run TEST_JOBS at a time: most of them wait on an
# X server, a simulated board or a pause. CTEST_ARGS picks tests, e.g.
# CTEST_ARGS="-R robot_on_fake" or "-L device". A case that cannot run here
# is listed after the summary, with the reason.
TEST_JOBS ?= 4
CTEST_ARGS ?=
CTEST = ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS)
test: deps-test build-full
	@status=0; $(CTEST) -LE kernel $(CTEST_ARGS) || status=$$?; \
	scripts/skipped-cases $(BUILD_DIR); exit $$status

# The whole proof, as CI runs it (.ci/run): `make test`, then the emulated
# machines (the PC with the kernel's parallel-port drivers, the arm64 machine
# with its GPIO controller, on the arm64 programs of the arm64 build), the
# run on Debian 13, and the arm64 build with its package and its tests.
test-all: test test-emulated test-trixie

# The tests on emulated machines (label kernel), after the arm64 programs
# they boot: Debian 13's from `make arm64`, Debian 12's from `make
# arm64-program RELEASE=bookworm`.
test-emulated: deps-all build-full arm64
	@$(MAKE) --no-print-directory arm64-program RELEASE=bookworm
	@status=0; $(CTEST) -L kernel $(CTEST_ARGS) || status=$$?; \
	scripts/skipped-cases $(BUILD_DIR); exit $$status

# `make test` again on Debian 13 (trixie), in a system made with mmdebstrap
# and kept in the cache folder (scripts/chroot), on a copy of this tree; no
# root needed.
test-trixie: deps-chroot
	@scripts/test-in-chroot trixie test

# The arm64 build (the Raspberry Pi's), cross-compiled in a Debian 13 system
# of its own (trixie-arm64, scripts/chroot), its package made and its tests
# without X server or device run under qemu-user; its programs and package
# are left in $(BUILD_DIR)/arm64.
arm64: deps-chroot
	@scripts/test-in-chroot --out $(BUILD_DIR) --keep arm64/app/zuv-robot \
		--keep arm64/app/zuv-robot-sim --keep arm64/package trixie-arm64 arm64-here

# The same on this system itself: it adds arm64 to dpkg's architectures.
arm64-here:
	@scripts/install-deps arm64
	@scripts/cross-arm64 build/arm64

# The arm64 zuv-robot alone, without its tests or package, for the GPIO test
# on an emulated arm64 machine (tests/kernel/robot_on_kernel_gpio.py), built
# in the arm64 system of the Debian release RELEASE (bookworm: libgpiod 1.6;
# trixie: libgpiod 2, the same system as `make arm64`), left in
# $(BUILD_DIR)/RELEASE-arm64/app.
RELEASE ?= bookworm
arm64-program: deps-chroot
	@scripts/test-in-chroot --out $(BUILD_DIR) --keep $(RELEASE)-arm64/app/zuv-robot \
		$(RELEASE)-arm64 arm64-program-here BUILD_DIR=build/$(RELEASE)-arm64

arm64-program-here:
	@scripts/install-deps arm64
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(SWITCHES:%=-D%=OFF) \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm64-linux-gnu.cmake \
		$$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
	@cmake --build $(BUILD_DIR) --target zuv-robot

# The Debian package of this system's release, left in $(BUILD_DIR)/deb; and
# Debian 13's, made in its system (scripts/chroot), left in
# $(BUILD_DIR)/trixie/deb.
deb: build-full
	@rm -rf $(BUILD_DIR)/deb
	@cd $(BUILD_DIR) && cpack -G DEB -B "$(abspath $(BUILD_DIR))/deb" >/dev/null
	@rm -rf $(BUILD_DIR)/deb/_CPack_Packages
	@ls $(BUILD_DIR)/deb/*.deb

deb-trixie: deps-chroot
	@scripts/test-in-chroot --out $(BUILD_DIR)/trixie --keep deb trixie deb
	@ls $(BUILD_DIR)/trixie/deb/*.deb

bench: deps-test build-full
	$(BUILD_DIR)/bench/bench_step_timing
	$(BUILD_DIR)/bench/bench_panel_responsiveness
	/usr/bin/python3 bench/bus_latency.py $(BUILD_DIR)/app/zuv-robot-sim ui/Finestra.ui
	$(BUILD_DIR)/bench/bench_serial_bridge_latency
	python3 bench/remote_latency.py $(BUILD_DIR)/app/zuv-robot-remoto ui/Finestra.ui \
		$(abspath $(BUILD_DIR))/node/node_modules
	python3 bench/remote_half_open.py $(BUILD_DIR)/app/zuv-robot-remoto

# Flashes the serial bridge's firmware onto an Arduino Uno through its
# bootloader. A Nano with the old bootloader: VELOCITA=57600.
PORTA ?= /dev/ttyACM0
VELOCITA ?= 115200
firmware-upload: configure-full
	@cmake --build $(BUILD_DIR) --target bridge_firmware
	avrdude -c arduino -p m328p -P $(PORTA) -b $(VELOCITA) -D \
		-U flash:w:$(BUILD_DIR)/firmware/zuv-robot-bridge.hex:i

format:
	@command -v clang-format >/dev/null || { echo "make format: manca clang-format;" \
		"installalo con scripts/install-deps full (pacchetto clang-format)" >&2; exit 1; }
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)

# Everything the cache folder keeps, the other releases' systems included.
clean-cache:
	@scripts/chroot remove all
	rm -rf $(CACHE_DIR)
