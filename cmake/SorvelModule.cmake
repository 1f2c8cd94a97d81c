# sorvel_add_module(<name> DEPENDS <targets...>)
# A module is one static library made of every source below
# Source/Modules/<name>, minus any "tests" folder (a module's own test
# executable lives there).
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
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/Source/Modules" "${dir}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} sorvel_warnings)
    target_compile_features(${name} PUBLIC cxx_std_20)
endfunction()
