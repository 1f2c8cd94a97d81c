# Cold-build speed for our own targets: the framework headers are
# precompiled once, and each module compiles its sources in unity batches.
#
# - Precompiled header: cmake/pch/SorvelFrameworkHeaders.h, built for the
#   first module that asks (audio_engine) and reused by every other library
#   target, whose compile flags match. Every source of those targets sees the
#   framework headers whether it includes them or not: configure with
#   -DSORVEL_PRECOMPILED_HEADERS=OFF to check that each file includes what it
#   uses.
# - Unity builds: a target's .cpp files are compiled SORVEL_UNITY_BATCH_SIZE
#   at a time as one translation unit. Files of one batch share their
#   anonymous namespaces and file-level statics, so two files must not define
#   the same internal name; a file that cannot share sets
#   SKIP_UNITY_BUILD_INCLUSION (SORVEL_UNITY_SOLO_FILES below). Editing one
#   file recompiles its batch; sixteen keeps that to seconds while cutting
#   the repeated framework work of a cold build. -DSORVEL_UNITY_BUILD=OFF
#   compiles file by file.
# - ccache: sources that use the precompiled header are cacheable only with
#   -fpch-preprocess and the sloppiness set in the launcher (CMakeLists.txt).

option(SORVEL_PRECOMPILED_HEADERS "Precompile the framework headers for our modules" ON)
option(SORVEL_UNITY_BUILD "Compile each module's sources in unity batches" ON)
set(SORVEL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity translation unit")

set(SORVEL_FRAMEWORK_PCH "${CMAKE_CURRENT_LIST_DIR}/pch/SorvelFrameworkHeaders.h")

# sorvel_use_framework_pch(<target>)
function(sorvel_use_framework_pch target)
    if(NOT SORVEL_PRECOMPILED_HEADERS)
        return()
    endif()
    get_property(owner GLOBAL PROPERTY SORVEL_PCH_OWNER)
    if(owner)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${SORVEL_FRAMEWORK_PCH}>")
        set_property(GLOBAL PROPERTY SORVEL_PCH_OWNER ${target})
    endif()
    # The precompiled header starts with the assertion hook (SorvelJuce.cmake).
    set_target_properties(${target} PROPERTIES SORVEL_ASSERTION_HOOK_IN_PCH ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_LAUNCHER)
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>")
    endif()
endfunction()

# sorvel_skip_framework_pch(<source...>)
# Compiles the given sources of a target with the precompiled header on their
# own, still with the assertion hook.
function(sorvel_skip_framework_pch)
    set_source_files_properties(${ARGN} PROPERTIES
        SKIP_PRECOMPILE_HEADERS ON
        COMPILE_OPTIONS "-include;${SORVEL_ASSERTION_HOOK}")
endfunction()

# Sources compiled on their own, by file name (in any folder), because an
# internal name of theirs is also defined by another source of the target.
# Giving the helper a distinct name, or moving it to a shared header, takes
# a file off this list.
set(SORVEL_UNITY_SOLO_FILES
    # sorvel_core, node types: ids, layouts and timeouts typed per file
    SorvelChannelConverterProcessingCore.cpp   # inputId, outputId
    SorvelChannelMixerNode.cpp                 # gainId (pin)
    SorvelChannelSplitterNode.cpp              # createLayout
    SorvelGainProcessingCore.cpp               # gainId
    SorvelNormalizationProcessingCore.cpp      # ids
    SorvelParameterAdapter.cpp                 # typeMarker
    SorvelProcessingCore.cpp                   # destructorLockTimeoutMs
    # sorvel_core, library and utils: log component names, decimal()
    LibraryIndexerBatch.cpp                    # kIndexerComponent, decimal
    ScratchDirRegistryFile.cpp                 # logComponent
    Settings.cpp                               # logComponent
    # built-in suites
    AssertionSinkTests.cpp                     # DiscardingLogger
    # entry side
    UnitTestHarness.cpp                        # env
)

# sorvel_use_unity_build(<target>)
function(sorvel_use_unity_build target)
    if(NOT SORVEL_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${SORVEL_UNITY_BATCH_SIZE})
    # Types a .cpp file keeps in its anonymous namespace are fine in a unity
    # file, which the compiler would otherwise take for a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>")
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        get_filename_component(file_name "${source}" NAME)
        if(file_name IN_LIST SORVEL_UNITY_SOLO_FILES)
            set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
