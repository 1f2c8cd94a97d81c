# sorvel_add_module(<name> DEPENDS <targets...>)
# A module is one static library made of every source below
# Source/Modules/<name>, minus any "tests" folder (a module's own test
# executable lives there).
#
# The include rule: a module sees its own headers and those of the modules it
# depends on, never those of a module above it. Each module exports one
# include root of its own in the build tree, <build>/module_include/<name>,
# holding <name>/... links to its public headers. The root is PUBLIC, so it
# reaches exactly the targets that link the module, directly or through
# another module; an upward include finds no file and does not compile.
# Headers inside a folder named "private" are left out of the root: only the
# module's own sources reach them, by a path relative to the including file.
include(SorvelBuildSpeed)

function(sorvel_add_module name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    set(dir "${CMAKE_SOURCE_DIR}/Source/Modules/${name}")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
    list(FILTER sources EXCLUDE REGEX "/Source/Modules/${name}/tests/")
    # A module with no sources yet still needs one translation unit.
    set(stub "${CMAKE_BINARY_DIR}/module_stubs/${name}_module.cpp")
    if(NOT EXISTS "${stub}")
        file(WRITE "${stub}" "// Keeps an empty module linkable.\nnamespace { [[maybe_unused]] int ${name}_anchor = 0; }\n")
    endif()
    add_library(${name} STATIC ${sources} "${stub}")
    sorvel_export_module_headers(${name} "${dir}" root)
    target_include_directories(${name} PUBLIC "${root}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} sorvel_warnings)
    target_compile_features(${name} PUBLIC cxx_std_20)
    sorvel_use_framework_pch(${name})
    sorvel_use_unity_build(${name})

    # Remembered for the include-rule check (SorvelIncludeRule.cmake).
    set(module_deps "")
    get_property(known GLOBAL PROPERTY SORVEL_MODULES)
    foreach(dep IN LISTS ARG_DEPENDS)
        if(dep IN_LIST known)
            get_property(transitive GLOBAL PROPERTY SORVEL_MODULE_DEPS_${dep})
            list(APPEND module_deps ${dep} ${transitive})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES module_deps)
    set_property(GLOBAL PROPERTY SORVEL_MODULE_DEPS_${name} "${module_deps}")
    set_property(GLOBAL APPEND PROPERTY SORVEL_MODULES ${name})
    set_property(GLOBAL PROPERTY SORVEL_MODULE_ROOT_${name} "${root}")
endfunction()

# sorvel_export_module_headers(<name> <source dir> <out var>)
# Fills <build>/module_include/<name>/<name>/ with one link per public header
# of the module (none from "private" or "tests" folders), drops links whose
# header is gone, and returns the root folder in <out var>. Runs at every
# configure; the header glob re-runs configure when a header is added or
# removed.
function(sorvel_export_module_headers name dir out_var)
    set(root "${CMAKE_BINARY_DIR}/module_include/${name}")
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${dir}" "${dir}/*.h")
    list(FILTER headers EXCLUDE REGEX "(^|/)(private|tests)/")
    set(wanted "")
    foreach(header IN LISTS headers)
        set(link "${root}/${name}/${header}")
        list(APPEND wanted "${link}")
        if(NOT IS_SYMLINK "${link}")
            get_filename_component(folder "${link}" DIRECTORY)
            file(MAKE_DIRECTORY "${folder}")
            file(CREATE_LINK "${dir}/${header}" "${link}" SYMBOLIC)
        endif()
    endforeach()
    file(GLOB_RECURSE existing LIST_DIRECTORIES false "${root}/*")
    foreach(link IN LISTS existing)
        if(NOT link IN_LIST wanted)
            file(REMOVE "${link}")
        endif()
    endforeach()
    set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# sorvel_export_folder_link(<target> <folder> <name>)
# Gives <target> (PUBLIC) an include root holding one link <name> to
# <folder>, for trees that are not modules (the entry side's "Main/...").
function(sorvel_export_folder_link target folder name)
    set(root "${CMAKE_BINARY_DIR}/module_include/${name}")
    if(NOT IS_SYMLINK "${root}/${name}")
        file(MAKE_DIRECTORY "${root}")
        file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
