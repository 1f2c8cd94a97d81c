# sorvel_check_include_rule()
# Called once every module exists. Proves at configure time that the module
# arrows hold for the include folders each module really gets through its
# link graph: for every module with a module above it, a probe compiled with
# the module's include folders
#   - sees one public header of the module itself and of each module below,
#   - does not see a header in one of its own "private" folders,
#   - and does not compile when it includes a header of a module above it,
#     failing on exactly that include.
# Any other outcome stops the configure with the compiler's output.

# Collects the plain include folders that <target> compiles with: its own and
# every PUBLIC/INTERFACE folder reached through its link libraries.
function(_sorvel_collect_include_dirs target out_var)
    set(dirs "")
    set(seen "")
    set(pending ${target})
    get_target_property(own ${target} INCLUDE_DIRECTORIES)
    if(own)
        list(APPEND dirs ${own})
    endif()
    while(pending)
        list(POP_FRONT pending item)
        if(NOT TARGET ${item} OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(interface ${item} INTERFACE_INCLUDE_DIRECTORIES)
        if(interface)
            list(APPEND dirs ${interface})
        endif()
        get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        if(links)
            list(APPEND pending ${links})
        endif()
    endwhile()
    # Generator expressions (the framework's folders) do not matter here: the
    # probe includes nothing of the framework.
    list(FILTER dirs EXCLUDE REGEX "\\$<")
    list(REMOVE_DUPLICATES dirs)
    set(${out_var} "${dirs}" PARENT_SCOPE)
endfunction()

# The first exported header of a module, as an include path, or "".
function(_sorvel_first_public_header module out_var)
    get_property(root GLOBAL PROPERTY SORVEL_MODULE_ROOT_${module})
    file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*.h")
    list(SORT headers)
    set(first "")
    if(headers)
        list(GET headers 0 first)
    endif()
    set(${out_var} "${first}" PARENT_SCOPE)
endfunction()

function(sorvel_check_include_rule)
    get_property(modules GLOBAL PROPERTY SORVEL_MODULES)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

    foreach(module IN LISTS modules)
        get_property(below GLOBAL PROPERTY SORVEL_MODULE_DEPS_${module})

        # One header of a module above this one (not itself, not below).
        set(upward "")
        foreach(other IN LISTS modules)
            if(other STREQUAL module OR other IN_LIST below)
                continue()
            endif()
            get_property(other_below GLOBAL PROPERTY SORVEL_MODULE_DEPS_${other})
            if(NOT module IN_LIST other_below)
                continue()
            endif()
            _sorvel_first_public_header(${other} upward)
            if(upward)
                break()
            endif()
        endforeach()
        if(NOT upward)
            continue()
        endif()

        set(probe "// Probe of the include rule for ${module}; generated at configure time.\n")
        foreach(visible IN ITEMS ${module} ${below})
            _sorvel_first_public_header(${visible} header)
            if(header)
                string(APPEND probe "#if ! __has_include(<${header}>)\n#error \"own or lower header not visible: ${header}\"\n#endif\n")
            endif()
        endforeach()
        set(dir "${CMAKE_SOURCE_DIR}/Source/Modules/${module}")
        file(GLOB_RECURSE private_headers RELATIVE "${dir}" "${dir}/*/private/*.h" "${dir}/private/*.h")
        foreach(hidden IN LISTS private_headers)
            string(APPEND probe "#if __has_include(<${module}/${hidden}>)\n#error \"private header exported: ${module}/${hidden}\"\n#endif\n")
        endforeach()
        string(APPEND probe "#include <${upward}>\n")

        set(probe_file "${CMAKE_BINARY_DIR}/include_rule/${module}_probe.cpp")
        file(WRITE "${probe_file}" "${probe}")
        _sorvel_collect_include_dirs(${module} include_dirs)
        try_compile(compiled "${CMAKE_BINARY_DIR}/include_rule/${module}"
            SOURCES "${probe_file}"
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${include_dirs}"
            CXX_STANDARD 20
            OUTPUT_VARIABLE output)

        # gcc says "<header>: No such file or directory", clang (the fuzz
        # build) "'<header>' file not found".
        string(REGEX REPLACE "([][+.*()^$?])" "\\\\\\1" upward_pattern "${upward}")
        if(compiled OR output MATCHES "#error"
           OR NOT output MATCHES "${upward_pattern}(: No such file or directory|' file not found)")
            message(FATAL_ERROR
                "Include rule broken for ${module}: including <${upward}> from a module below it "
                "must fail because the header is not visible, and the module's own and lower "
                "headers must be visible. Compiler output:\n${output}")
        endif()
        message(STATUS "Include rule: ${module} cannot include <${upward}>")
    endforeach()
endfunction()
