# ostrakel_add_test_card(<name> [ARGS generator-arguments...])
# Registers the CTest fixture testcard_<name>: tools/make_test_card.py writes a recorder card into
# ${PROJECT_BINARY_DIR}/testcards/<name>/ before any test that names FIXTURES testcard_<name> runs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(ostrakel_add_test_card name)
    if(NOT OSTRAKEL_TESTS OR TEST testcard_${name})
        return()
    endif()
    cmake_parse_arguments(C "" "" "ARGS" ${ARGN})
    add_test(NAME testcard_${name}
             COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/make_test_card.py
                     --out ${PROJECT_BINARY_DIR}/testcards/${name} ${C_ARGS})
    set_tests_properties(testcard_${name} PROPERTIES FIXTURES_SETUP testcard_${name} LABELS testcard)
endfunction()
