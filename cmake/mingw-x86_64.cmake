# Cross toolchain: MinGW-w64 x86-64 (the win64 preset).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
