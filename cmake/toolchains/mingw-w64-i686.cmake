# Cross build for 32-bit Windows (the agent that loads Microsoft's 32-bit FoxPro ODBC driver).
# Its programs cannot run on the build machines, so it is compiled only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QIVO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
