# One place for build settings: every target links project_options.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough -Werror)
target_compile_definitions(project_options INTERFACE _FILE_OFFSET_BITS=64)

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
endif()

# ostrakel_add_test(NAME SOURCES... LIBS... [LABELS ...]): one GoogleTest executable registered with CTest.
function(ostrakel_add_test name)
    if(NOT OSTRAKEL_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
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
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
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
