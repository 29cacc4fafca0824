# The fuzz build: the Linux x86-64 settings with clang-14, and libFuzzer's
# coverage instrumentation in every target, the module library included, so
# that the fuzzer sees which branches of the module an input reaches.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-x86_64.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
string(APPEND CMAKE_C_FLAGS_INIT " -fsanitize=fuzzer-no-link")
string(APPEND CMAKE_CXX_FLAGS_INIT " -fsanitize=fuzzer-no-link")
