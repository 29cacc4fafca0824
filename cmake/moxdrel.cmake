# Build settings that the module carries in its image information and its
# version resource.
set(MOXDREL_RELEASE "1.00" CACHE STRING "release text, digit.two digits")
set(MOXDREL_BUILD_ID "moxdrel-1.0.0" CACHE STRING "build identifier, at most 19 characters")
set(MOXDREL_RIGHTS "Copyright (c) 2026 The moxdrel authors. All rights reserved."
    CACHE STRING "rights notice, one line")
set(MOXDREL_COMPANY "The moxdrel authors" CACHE STRING "version resource: company")
set(MOXDREL_PRODUCT "moxdrel statistics module" CACHE STRING "version resource: product")
# The build date comes from the build; string(TIMESTAMP) honours
# SOURCE_DATE_EPOCH, which makes it reproducible.
string(TIMESTAMP MOXDREL_BUILD_DATE "%b %d %Y" UTC)

# The module's code: freestanding, no exceptions, no unwind tables, hidden
# symbols, and doubles through SSE2 so that only code written with long double
# computes in extended precision.
function(moxdrel_freestanding target)
  target_compile_options(${target} PRIVATE
    -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics
    -fno-math-errno
    -fvisibility=hidden -fvisibility-inlines-hidden -msse2 -mfpmath=sse)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# A GoogleTest program registered with CTest as one test; cross builds run it
# through CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-test.sh), which reports
# status 77, a skipped test, on a machine where Wine cannot run.
function(moxdrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all"
                                          SKIP_RETURN_CODE 77)
endfunction()

# A program that loads the module library: MOXDREL_MODULE_PATH names it (by
# file name on Windows, where programs under Wine find the DLL beside them;
# by full path elsewhere), the library is built first, and a test of that
# name runs in the folder that holds both.
function(moxdrel_loads_module target)
  target_compile_definitions(${target} PRIVATE
    MOXDREL_MODULE_PATH="$<IF:$<BOOL:${WIN32}>,$<TARGET_FILE_NAME:moxdrel>,$<TARGET_FILE:moxdrel>>")
  add_dependencies(${target} moxdrel)
  if(TEST ${target})
    set_tests_properties(${target} PROPERTIES
      WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endfunction()
