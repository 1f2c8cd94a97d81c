# Runs one test pass for ctest (see SorvelTestPasses.cmake):
#   cmake -DPASS=<engine|headless|gui> -DSANDBOX_ROOT=<folder> -P RunTestPass.cmake -- <command...>
# For PASS=gui the command is only the executable; the pass picks its suites
# and runs them under xvfb-run when it is installed.

set(command "")
set(after_separator FALSE)
foreach(i RANGE 1 ${CMAKE_ARGC})
    if(i EQUAL CMAKE_ARGC)
        break()
    endif()
    if(after_separator)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_separator TRUE)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "RunTestPass: no command after --")
endif()

# A fresh sandbox per run, never under a folder named "tmp" (some code under
# test refuses such paths).
set(sandbox "${SANDBOX_ROOT}/${PASS}")
file(REMOVE_RECURSE "${sandbox}")
file(MAKE_DIRECTORY "${sandbox}/config")
set(ENV{SORVEL_TEST_TMPDIR} "${sandbox}")
set(ENV{XDG_CONFIG_HOME} "${sandbox}/config")
set(ENV{TMPDIR} "${sandbox}")

if(PASS STREQUAL "gui")
    list(GET command 0 executable)
    execute_process(COMMAND "${executable}" --list-tests --gui-only --test-filter UI
        OUTPUT_VARIABLE listed ERROR_QUIET)
    if(listed MATCHES "(^|\n)- ")
        set(filter UI)
    else()
        set(filter TestHelpers)
    endif()
    set(command "${executable}" --run-tests --gui-only --test-filter ${filter})
    find_program(XVFB_RUN xvfb-run)
    if(XVFB_RUN)
        list(PREPEND command "${XVFB_RUN}" -a -s "-screen 0 1920x1080x24")
    endif()
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE code
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(WRITE "${sandbox}.log" "${output}")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${sandbox}.log")

# The last summary line counts: a suite may quote others in its own output.
# (";" would split the summary as a CMake list.)
string(REPLACE ";" "," flat "${output}")
string(REGEX MATCHALL "\\*\\*\\* [^\n]*\\*\\*\\*" summaries "${flat}")
list(POP_BACK summaries summary)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PASS} pass: exit code ${code}")
endif()
# The engine tests end with "*** All N test(s) passed ***", the built-in
# suites with "*** N test section(s): P passed, 0 failed, S skipped ***".
if(NOT summary MATCHES "^\\*\\*\\* All " AND NOT summary MATCHES "^\\*\\*\\* [0-9]+ test section\\(s\\): [0-9]+ passed, 0 failed, ")
    message(FATAL_ERROR "${PASS} pass: no passing summary line (last: \"${summary}\")")
endif()
