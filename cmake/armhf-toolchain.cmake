# Cross build for 32-bit ARM (Debian's armhf: ILP32, little-endian, unsigned
# char, hard-float ARMv7), the nearest thing to Android's armeabi-v7a that
# Debian packages. Test programs run under qemu's user-mode emulator.
#
#   cmake -S . -B build/armhf -G Ninja --toolchain cmake/armhf-toolchain.cmake
#
# Needs g++-arm-linux-gnueabihf, qemu-user and the :armhf development packages
# of the libraries the core links (scripts/test-armhf installs them).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VELDRIN_ARMHF_TRIPLET arm-linux-gnueabihf)
set(VELDRIN_ARMHF_SYSROOT /usr/${VELDRIN_ARMHF_TRIPLET})

set(CMAKE_C_COMPILER ${VELDRIN_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELDRIN_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELDRIN_ARMHF_TRIPLET})

# The cross compiler's C and C++ runtimes live in the sysroot; the :armhf
# library packages install into the multiarch folders
# /usr/lib/arm-linux-gnueabihf and /usr/include/arm-linux-gnueabihf, which
# the cross compiler searches by itself. So the sysroot is searched first and
# the host prefixes after it, where CMAKE_LIBRARY_ARCHITECTURE steers to the
# armhf folders. Programs (python3, qpdf, ...) are always the host's.
set(CMAKE_FIND_ROOT_PATH ${VELDRIN_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must report the armhf .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VELDRIN_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The test programs run on the armhf runtime that the :armhf packages put
# in the multiarch folders (libc6, libstdc++6, libgcc-s1: one loader and the
# C library it was built with), so qemu needs no prefix of its own. "-L /"
# says so explicitly: with any other prefix (its default included) qemu
# translates every path under a lock, and a forked child of a threaded test
# (popen of qpdf while other threads open files) can inherit that lock held
# and hang before it runs the tool. (The sysroot's own loader is no
# alternative: it finds the newer multiarch libc and crashes as soon as a
# thread starts.)
find_program(VELDRIN_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRIN_QEMU_ARM} -L /)
