# Builds the JUCE modules once into a single static library that every module
# of ours links. Debian's JUCE uses the system codecs and image libraries, so
# they are linked here through pkg-config.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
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
