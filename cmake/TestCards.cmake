# ostrakel_add_test_card(<name> [ARGS generator-arguments...])
# Registers the CTest fixture testcard_<name>: tools/make_test_card.py writes a recorder card into
# ${PROJECT_BINARY_DIR}/testcards/<name>/ before any test that names FIXTURES testcard_<name> runs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(ostrakel_add_test_card name)
    if(NOT OSTRAKEL_TESTS OR TEST testcard_${name})
        return()
    endif()
    cmake_parse_arguments(C "" "" "ARGS" ${ARGN})
    # The generator replaces only a folder that holds its marker; a card written into this build tree
    # before it left one would be refused on every run, so it goes here, once.
    set(card ${PROJECT_BINARY_DIR}/testcards/${name})
    if(EXISTS ${card} AND NOT EXISTS ${card}/.make_test_card)
        file(REMOVE_RECURSE ${card})
    endif()
    add_test(NAME testcard_${name}
             COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/make_test_card.py
                     --out ${card} ${C_ARGS})
    set_tests_properties(testcard_${name} PROPERTIES FIXTURES_SETUP testcard_${name} LABELS testcard)
endfunction()
