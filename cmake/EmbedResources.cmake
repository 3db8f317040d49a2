# ostrakel_embed_resources(<target> NAMESPACE <ns> FILES <file>...)
# Compiles the files' bytes into <target> and generates a header <ns>_resources.h with
#   std::span<const unsigned char> <ns>::Resource(std::string_view fileName);   // empty when unknown
# looked up by each file's name (without folders).
function(ostrakel_embed_resources target)
    cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_NAMESPACE})
    set(header ${out_dir}/${E_NAMESPACE}_resources.h)
    set(source ${out_dir}/${E_NAMESPACE}_resources.cpp)
    set(files "")
    foreach(f IN LISTS E_FILES)
        get_filename_component(abs ${f} ABSOLUTE)
        list(APPEND files ${abs})
    endforeach()
    add_custom_command(
        OUTPUT ${header} ${source}
        COMMAND ${CMAKE_COMMAND} -DNS=${E_NAMESPACE} -DHEADER=${header} -DSOURCE=${source}
                "-DFILES=${files}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesGenerate.cmake
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesGenerate.cmake
        COMMENT "Embedding resources for ${E_NAMESPACE}"
        VERBATIM)
    target_sources(${target} PRIVATE ${header} ${source})
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
