# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows.
set(PICOAMP_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
