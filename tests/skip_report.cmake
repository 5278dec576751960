# Run by ctest once the tests are done (CTEST_CUSTOM_POST_TEST): names each test that skipped,
# and why, from the run's log, where ctest itself leaves the reason.
# usage: cmake -DLOG=Testing/Temporary/LastTest.log -P skip_report.cmake
# While the command runs, ctest is still writing this run's log under LOG.tmp; LOG is the last
# run's.
if(EXISTS "${LOG}.tmp")
    set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
    return()
endif()
file(READ "${LOG}" log)
# A reason's semicolons would split the list below.
string(REPLACE ";" "," log "${log}")
string(REGEX MATCHALL "[0-9]+/[0-9]+ Test: [^\n]+|: Skipped\n[^\n]*" items "${log}")
set(test "")
set(count 0)
foreach(item IN LISTS items)
    if(item MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
        set(test "${CMAKE_MATCH_1}")
    elseif(item MATCHES "^: Skipped\n(.*)$")
        math(EXPR count "${count} + 1")
        message(NOTICE "skipped: ${test}: ${CMAKE_MATCH_1}")
    endif()
endforeach()
if(count GREATER 0)
    message(NOTICE "${count} skipped, each for the reason shown")
endif()
