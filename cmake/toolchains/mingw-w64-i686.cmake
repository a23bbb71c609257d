# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows, the bench PCs' target.
set(PICOAMP_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
