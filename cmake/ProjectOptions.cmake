# One place for build settings: every target links project_options.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)

# Warnings are errors in development and CI builds. In optimised builds (Release, MinSizeRel) GCC's
# flow analysis reports out-of-bounds, overlap and null accesses on paths that cannot run, mostly
# inside inlined standard-library code, and which it reports changes from one compiler release to
# the next; there those families stay warnings, so a user's or packager's build does not fail on a
# false positive. CI builds Release with OSTRAKEL_WERROR_FLOW=ON to keep them errors as well.
option(OSTRAKEL_WERROR "Treat compiler warnings as errors" ON)
option(OSTRAKEL_WERROR_FLOW
    "In optimised builds, treat GCC's flow-analysis warnings (array-bounds, restrict, ...) as errors too" OFF)
if(OSTRAKEL_WERROR)
    target_compile_options(project_options INTERFACE -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT OSTRAKEL_WERROR_FLOW)
        set(flow_warnings array-bounds restrict stringop-overflow stringop-overread stringop-truncation
            null-dereference maybe-uninitialized free-nonheap-object dangling-pointer use-after-free)
        list(TRANSFORM flow_warnings PREPEND "-Wno-error=")
        target_compile_options(project_options INTERFACE
            "$<$<CONFIG:Release,MinSizeRel>:${flow_warnings}>")
    endif()
endif()
target_compile_definitions(project_options INTERFACE _FILE_OFFSET_BITS=64)
# One include folder, the repository's root: a header from another folder is included by its path
# ("viewer/recording/DataCtrl.h"), a header beside the including file by its name. No target adds its
# own folder, so an include that goes around this does not compile.
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})

if(OSTRAKEL_FUZZ)
    # Coverage for libFuzzer in every library the fuzz targets link.
    target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(OSTRAKEL_SANITIZE)
    # GCC's flow analysis reports false "maybe uninitialized" inside the standard library (std::regex,
    # std::function) once sanitizer instrumentation is added; the plain build keeps the warning.
    target_compile_options(project_options INTERFACE
        -fsanitize=${OSTRAKEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
        $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    target_link_options(project_options INTERFACE -fsanitize=${OSTRAKEL_SANITIZE})
    # The standard library's own checks (operator[] in range, front() of a non-empty container, ...):
    # an index one past an array's end that lands in padding escapes AddressSanitizer, not these.
    target_compile_definitions(project_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()

# ostrakel_add_test(NAME SOURCES... LIBS... [LABELS ...] [FIXTURES ...] [ENVIRONMENT VAR=value ...]
#                   [TEST_FILTER gtest-filter]): one GoogleTest executable registered with CTest; with
# TEST_FILTER only its tests that the filter selects are registered (the others are run by the
# program itself, such as a half it starts again as another user).
function(ostrakel_add_test name)
    if(NOT OSTRAKEL_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "TEST_FILTER" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE project_options GTest::gtest GTest::gtest_main ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        OSTRAKEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTRAKEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(props "")
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(T_FIXTURES)
        list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    if(T_ENVIRONMENT)
        list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    set(filter "")
    if(T_TEST_FILTER)
        set(filter TEST_FILTER "${T_TEST_FILTER}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props})
endfunction()

# ostrakel_add_fuzzer(fuzz_NAME SOURCES... LIBS... [SEEDS dir]): a libFuzzer target, built only with
# OSTRAKEL_FUZZ (clang). scripts/fuzz.sh runs every fuzz_* target briefly, starting from SEEDS.
function(ostrakel_add_fuzzer name)
    if(NOT OSTRAKEL_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE project_options ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(F_SEEDS)
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.seeds "${F_SEEDS}")
    endif()
endfunction()

# ostrakel_add_benchmark(bench_NAME SOURCES... LIBS...): a Google Benchmark (or plain) program, built
# only with OSTRAKEL_BENCH; scripts/bench.sh runs every bench_* program.
function(ostrakel_add_benchmark name)
    if(NOT OSTRAKEL_BENCH)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE project_options benchmark::benchmark ${B_LIBS})
    target_compile_definitions(${name} PRIVATE
        OSTRAKEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTRAKEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()
