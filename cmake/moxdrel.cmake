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

include(GoogleTest)

# A GoogleTest program, registered with CTest as one test; cross builds run
# it through CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-test.sh), which
# reports status 77, a skipped test, on a machine where Wine cannot run.
# EACH_CASE registers its cases one by one instead, as PROGRAM.Suite.Case,
# so that ctest -j spreads a program of slow cases (the end-to-end ones)
# over the cores: they run in the folder of the programs and libraries, and
# are listed when ctest runs (PRE_TEST), so that a cross build lists them
# where its programs run. A program of many quick cases stays one test, as
# a process per case costs more than the case. A Windows build keeps one
# test per program: listing its cases would need Wine at every ctest.
# PROPERTIES are set on every test registered.
function(moxdrel_add_test name)
  cmake_parse_arguments(T "EACH_CASE" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_EACH_CASE AND NOT WIN32)
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${T_PROPERTIES})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all"
                                            SKIP_RETURN_CODE 77 ${T_PROPERTIES})
  endif()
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

# The module's layers (kernels <- engine <- module, and the host calls) keep
# their headers in src/<layer>/. A layer's library reaches the headers of
# the layers it links and its own only: each layer's headers are copied to an
# include root of their own in the build tree (CMake copies them again when
# they change), which the library exports, so that a wrong include fails to
# build as in the tool. The shared headers in include/ come with every layer.
function(moxdrel_layer_headers target layer)
  file(GLOB headers CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/${layer}/*.h")
  set(root "${CMAKE_BINARY_DIR}/src_layers/${layer}")
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    configure_file(${header} "${root}/${layer}/${name}" COPYONLY)
  endforeach()
  target_include_directories(${target} PUBLIC
    "${root}" "${PROJECT_SOURCE_DIR}/include")
endfunction()

