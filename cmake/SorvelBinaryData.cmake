# sorvel_add_binary_data(<target> RESOURCE_DIR <dir> FILES <names...>)
# Compiles the listed files of <dir> into <target> as byte arrays in the
# namespace BinaryData, looked up by resource name: the file name with every
# character that is not a letter or digit turned into "_" and hyphens dropped
# ("PixelOperator-Bold.ttf" -> PixelOperatorBold_ttf). The files are
# regenerated into the build tree whenever one of them changes.
function(sorvel_add_binary_data target)
    cmake_parse_arguments(ARG "" "RESOURCE_DIR" "FILES" ${ARGN})
    set(out "${CMAKE_BINARY_DIR}/generated/BinaryData")
    set(inputs "")
    foreach(name IN LISTS ARG_FILES)
        list(APPEND inputs "${ARG_RESOURCE_DIR}/${name}")
    endforeach()
    string(REPLACE ";" "|" files_arg "${ARG_FILES}")
    add_custom_command(
        OUTPUT "${out}/BinaryData.cpp" "${out}/BinaryData.h"
        COMMAND ${CMAKE_COMMAND} "-DOUTPUT_DIR=${out}" "-DRESOURCE_DIR=${ARG_RESOURCE_DIR}"
                "-DFILES=${files_arg}" -P "${CMAKE_SOURCE_DIR}/cmake/GenerateBinaryData.cmake"
        DEPENDS ${inputs} "${CMAKE_SOURCE_DIR}/cmake/GenerateBinaryData.cmake"
        COMMENT "Embedding resources"
        VERBATIM)
    target_sources(${target} PRIVATE "${out}/BinaryData.cpp" "${out}/BinaryData.h")
    # Plain data with file-level helpers of its own: compiled alone, without
    # the framework's precompiled header it does not use.
    set_source_files_properties("${out}/BinaryData.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    sorvel_skip_framework_pch("${out}/BinaryData.cpp")
    target_include_directories(${target} PUBLIC "${out}")
endfunction()
