# sorvel_add_test_passes()
# Registers with ctest the same passes scripts/run_test_passes.py runs for
# ./test.sh, each in a fresh sandbox folder under the build folder:
#   engine-layer  the engine layer's own test executable;
#   headless      the built-in suites without a window;
#   gui           the suites that need a window, under xvfb-run (the
#                 framework's own suites when no such suite exists yet);
#   fuzz-<target> the replay of one fuzz corpus (Tests/Fuzz/corpus/<target>/)
#                 by its replay program.
# A pass fails on a non-zero exit, on a failure summary, or when it ends
# without the harness's summary line (RunTestPass.cmake).
function(sorvel_add_test_passes)
    set(runner "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunTestPass.cmake")
    set(sandbox "${CMAKE_BINARY_DIR}/ctest-sandbox")

    if(TARGET audio_engine_tests)
        add_test(NAME engine-layer
            COMMAND ${CMAKE_COMMAND} -DPASS=engine -DSANDBOX_ROOT=${sandbox} -P ${runner}
                    -- $<TARGET_FILE:audio_engine_tests>)
    endif()

    add_test(NAME headless
        COMMAND ${CMAKE_COMMAND} -DPASS=headless -DSANDBOX_ROOT=${sandbox} -P ${runner}
                -- $<TARGET_FILE:Sorvel> --run-tests --headless-only)

    add_test(NAME gui
        COMMAND ${CMAKE_COMMAND} -DPASS=gui -DSANDBOX_ROOT=${sandbox} -P ${runner}
                -- $<TARGET_FILE:Sorvel>)

    # The passes share the machine's display and the suites' own child
    # processes; they run one after another, as in ./test.sh.
    set_tests_properties(engine-layer headless gui PROPERTIES RUN_SERIAL TRUE TIMEOUT 3600)

    if(NOT SORVEL_FUZZ_LIBFUZZER)
        foreach(name IN LISTS SORVEL_FUZZ_TARGET_NAMES)
            add_test(NAME fuzz-${name}
                COMMAND fuzz_${name} "${CMAKE_SOURCE_DIR}/Tests/Fuzz/corpus/${name}")
            set_tests_properties(fuzz-${name} PROPERTIES TIMEOUT 600
                ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/ctest-sandbox")
        endforeach()
    endif()
endfunction()
