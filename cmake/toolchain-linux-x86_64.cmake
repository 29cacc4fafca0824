# 64-bit x86 Linux. The x87 unit and its 80-bit long double are the same as
# on i686, so the module computes the same bits; doubles go through SSE2, as
# on every x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m64 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m64 -msse2 -mfpmath=sse")
