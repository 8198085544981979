# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: std::thread and
# std::jthread need it). Tests and try_run() programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QIVO_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
