# Cross-building for arm64 (the Raspberry Pi) on a Debian system with
# Debian's cross toolchain (crossbuild-essential-arm64) and arm64's own
# libraries installed beside the host's (multiarch). The build's own tools
# (moc, uic, rcc) are the host's Qt, which must be the same version.
# scripts/install-deps arm64 installs all of it; scripts/cross-arm64 uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and CMake packages are arm64's; programs, the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# What was built runs under qemu-user; arm64's loader and libraries are
# where multiarch puts them, so it needs no -L.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
