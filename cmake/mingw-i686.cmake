# Cross toolchain: MinGW-w64 i686 (the win32 preset).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
