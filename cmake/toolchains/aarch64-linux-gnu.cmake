# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Arm Linux with Debian's aarch64 cross toolchain
# (g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm_triplet aarch64-linux-gnu)
# The build that adds the arm64 build finds the compiler and passes it in
# (cmake/Platforms.cmake); used on its own, this names it and CMake looks
# it up on PATH.
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${arm_triplet}-g++)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${arm_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
