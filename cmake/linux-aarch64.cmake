# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain (g++-aarch64-linux-gnu),
# against the arm64 libraries that multiarch installs beside the host's (libpulse-dev:arm64,
# libxcb1-dev:arm64 in /usr/lib/aarch64-linux-gnu). CMake reads this file only when it creates a
# build folder: an existing folder keeps the compiler it was configured with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# find_library and find_package look in lib/aarch64-linux-gnu, never in the host's lib folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})
# Debian's wrapper points pkg-config at the arm64 .pc files and the shared ones.
set(PKG_CONFIG_EXECUTABLE ${CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for arm64")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
