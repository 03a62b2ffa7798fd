# Cross build for the station's 64-bit Arm board on a Debian amd64 machine:
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The compilers come from crossbuild-essential-arm64; GoogleTest and Google
# Benchmark for arm64 through Debian multiarch (dpkg --add-architecture arm64,
# then libgtest-dev:arm64, libgmock-dev:arm64, libbenchmark-dev:arm64).
# scripts/test-arm64.sh does all of it and runs the suite.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Packages are looked for in the arm64 multiarch directories
# (/usr/lib/aarch64-linux-gnu/cmake/GTest), never the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config too reads only the arm64 (and architecture-free) .pc files, as
# Debian's cross wrappers do: a library found for the build machine would
# not link.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and every test run the arm64 programs through qemu-user,
# and the tests start the daemon, the simulator and plim-data through it too,
# so no binfmt registration is needed. The programs find their loader and
# libraries (libc6:arm64, libstdc++6:arm64) in the multiarch directories; no
# -L prefix, under which qemu 7.2 hangs every forked child that exits. Another
# emulator can be given with -DCMAKE_CROSSCOMPILING_EMULATOR="...".
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
endif()
