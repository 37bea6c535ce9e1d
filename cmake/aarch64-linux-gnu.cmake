# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers, against the arm64 tree
# that tools/make_aarch64_sysroot.sh unpacks. Test programs, test discovery and every test that starts
# one of our programs run under qemu-user, through CMAKE_CROSSCOMPILING_EMULATOR (no binfmt_misc).
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake [-DFL_AARCH64_SYSROOT=DIR]
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# The toolchain file is read again for every try_compile; the chosen tree goes along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FL_AARCH64_SYSROOT)
if(NOT FL_AARCH64_SYSROOT)
  # Where tools/make_aarch64_sysroot.sh puts it by default.
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(FL_AARCH64_SYSROOT "$ENV{XDG_CACHE_HOME}/facelandmarks/aarch64-sysroot")
  else()
    set(FL_AARCH64_SYSROOT "$ENV{HOME}/.cache/facelandmarks/aarch64-sysroot")
  endif()
endif()
get_filename_component(FL_AARCH64_SYSROOT "${FL_AARCH64_SYSROOT}" ABSOLUTE)
set(FL_AARCH64_SYSROOT "${FL_AARCH64_SYSROOT}" CACHE PATH "arm64 tree made by tools/make_aarch64_sysroot.sh")
if(NOT EXISTS "${FL_AARCH64_SYSROOT}/.fl-sysroot")
  message(FATAL_ERROR "no aarch64 sysroot at ${FL_AARCH64_SYSROOT}: run tools/make_aarch64_sysroot.sh first")
endif()
set(CMAKE_SYSROOT "${FL_AARCH64_SYSROOT}")

# Headers, libraries and CMake packages from the tree only; programs (python3, the emulator) from
# this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FL_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
# -L: the aarch64 loader and libraries come from the tree, not from this machine's /lib.
set(CMAKE_CROSSCOMPILING_EMULATOR "${FL_QEMU_AARCH64};-L;${FL_AARCH64_SYSROOT}")

# Libraries, CMake package and pkg-config file install below the multiarch name under any prefix, so
# that one prefix can hold an amd64 and an arm64 install side by side.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR "lib/aarch64-linux-gnu" CACHE PATH "Object code libraries")
endif()
