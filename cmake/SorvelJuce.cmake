# Builds the JUCE modules once into a single static library that every module
# of ours links. Debian's JUCE uses the system codecs and image libraries, so
# they are linked here through pkg-config.
#
# The modules are Debian's, declared the way its JUCEConfig.cmake declares
# them, with one difference: juce_audio_formats is compiled from a copy in the
# build folder with the patch files of cmake/juce/ applied (each says why). The
# installed package is never edited and no copy of JUCE is committed. The copy
# is remade whenever a patch file (or the list of them) changes.

set(SORVEL_JUCE_VERSION 7.0.5)
find_path(SORVEL_JUCE_CMAKE_DIR JUCEModuleSupport.cmake
    PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake" /usr/lib/cmake
    PATH_SUFFIXES "JUCE-${SORVEL_JUCE_VERSION}" NO_DEFAULT_PATH REQUIRED)
find_path(SORVEL_JUCE_MODULES_DIR juce_core/juce_core.h
    PATHS /usr/share/juce/modules NO_DEFAULT_PATH REQUIRED)
find_program(SORVEL_JUCEAIDE juceaide
    PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce" /usr/lib/juce NO_DEFAULT_PATH REQUIRED)
find_program(SORVEL_PATCH_PROGRAM patch REQUIRED)

function(sorvel_copy_patched_juce_module module_name out_dir)
    file(GLOB patches CONFIGURE_DEPENDS LIST_DIRECTORIES FALSE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce/*.patch")
    list(SORT patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set(fingerprint "${SORVEL_JUCE_MODULES_DIR}")
    foreach(patch_file IN LISTS patches)
        file(SHA256 "${patch_file}" patch_hash)
        string(APPEND fingerprint ";${patch_hash}")
    endforeach()

    set(stamp "${out_dir}/${module_name}.stamp")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        if(previous STREQUAL fingerprint AND EXISTS "${out_dir}/${module_name}")
            return()
        endif()
    endif()

    file(REMOVE_RECURSE "${out_dir}/${module_name}" "${stamp}")
    file(COPY "${SORVEL_JUCE_MODULES_DIR}/${module_name}" DESTINATION "${out_dir}")
    foreach(patch_file IN LISTS patches)
        execute_process(
            COMMAND "${SORVEL_PATCH_PROGRAM}" -p1 --batch --forward --silent -i "${patch_file}"
            WORKING_DIRECTORY "${out_dir}/${module_name}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            message(FATAL_ERROR "Applying ${patch_file} to ${module_name} failed:\n${patch_output}")
        endif()
    endforeach()
    file(WRITE "${stamp}" "${fingerprint}")
endfunction()

set(SORVEL_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-modules")
set(SORVEL_PATCHED_JUCE_MODULES juce_audio_formats)
foreach(juce_module IN LISTS SORVEL_PATCHED_JUCE_MODULES)
    sorvel_copy_patched_juce_module(${juce_module} "${SORVEL_PATCHED_JUCE_DIR}")
endforeach()

# What JUCEConfig.cmake does, with the patched module in place of Debian's.
include("${SORVEL_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${SORVEL_JUCEAIDE}")
endif()
set(JUCE_MODULES_DIR "${SORVEL_JUCE_MODULES_DIR}" CACHE INTERNAL "The path to JUCE modules")
include("${SORVEL_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${SORVEL_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

foreach(juce_module IN ITEMS
        juce_analytics juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
        juce_audio_processors juce_audio_utils juce_box2d juce_core juce_cryptography juce_data_structures
        juce_dsp juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_osc
        juce_product_unlocking juce_video)
    if(juce_module IN_LIST SORVEL_PATCHED_JUCE_MODULES)
        juce_add_module("${SORVEL_PATCHED_JUCE_DIR}/${juce_module}" ALIAS_NAMESPACE juce)
    else()
        juce_add_module("${SORVEL_JUCE_MODULES_DIR}/${juce_module}" ALIAS_NAMESPACE juce)
    endif()
endforeach()

find_package(PkgConfig REQUIRED)

pkg_check_modules(SORVEL_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
pkg_check_modules(SORVEL_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(sorvel_juce STATIC "${CMAKE_CURRENT_LIST_DIR}/juce/SorvelAssertionHook.cpp")

# Every C++ unit, JUCE's own included, sees the assertion hook. A target
# with the precompiled framework header gets it from that header instead
# (SORVEL_ASSERTION_HOOK_IN_PCH): a forced include ahead of the precompiled
# one would make the compiler ignore the precompiled header.
set(SORVEL_ASSERTION_HOOK "${CMAKE_CURRENT_LIST_DIR}/juce/SorvelAssertionHook.h")
target_compile_options(sorvel_juce PUBLIC
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<BOOL:$<TARGET_PROPERTY:SORVEL_ASSERTION_HOOK_IN_PCH>>>>:SHELL:-include ${SORVEL_ASSERTION_HOOK}>")

target_link_libraries(sorvel_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::SORVEL_CODECS
        PkgConfig::SORVEL_CURL)

target_compile_definitions(sorvel_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_CURL=1
        JUCE_WEB_BROWSER=0
        JUCE_LOG_ASSERTIONS=1
        JUCE_UNIT_TESTS=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_USE_LAME_AUDIO_FORMAT=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_ALSA=1
        JUCE_JACK=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        # Global new/delete report to per-thread hooks, so suites can prove the
        # audio thread allocates nothing (juce::UnitTestAllocationChecker).
        JUCE_ENABLE_ALLOCATION_HOOKS=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers see the same include folders and definitions the modules were
# compiled with, so headers and objects agree.
target_include_directories(sorvel_juce
    INTERFACE $<TARGET_PROPERTY:sorvel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(sorvel_juce
    INTERFACE $<TARGET_PROPERTY:sorvel_juce,COMPILE_DEFINITIONS>)

set_target_properties(sorvel_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# The framework's modules are about half of a cold build's compile time, and
# full debug info (variable locations over optimised code) is a large part of
# theirs. Line tables are kept: backtraces and profiles still name the file
# and line inside the framework. Set SORVEL_JUCE_DEBUG_INFO to -g for full
# debug info when stepping through framework code.
set(SORVEL_JUCE_DEBUG_INFO "-g1" CACHE STRING "Debug-info flag for the framework's own modules")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(sorvel_juce PRIVATE "$<$<CONFIG:RelWithDebInfo,Debug>:${SORVEL_JUCE_DEBUG_INFO}>")
endif()

# The framework copies an empty MemoryBlock with memcpy from a null pointer
# (zero bytes); the undefined-behaviour check would end every sanitizer run
# there, so the framework's own modules are built without that one check.
# Our code keeps it.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    target_compile_options(sorvel_juce PRIVATE -fno-sanitize=nonnull-attribute)
endif()
