# Runs one test of the sanitized build and shows its sanitizer reports with
# it. The sanitizers write their reports to files named REPORTS.* (log_path,
# set on the test), so that a child process's report (the application a test
# starts) is caught as well as the test's own; a report fails the test even
# when the process that wrote it ended well.
#   cmake -DTEST=<executable> -DREPORTS=<folder>/<test name> -P sanitized_test.cmake
get_filename_component(folder "${REPORTS}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(GLOB earlier "${REPORTS}.*")
if(earlier)
  file(REMOVE ${earlier})
endif()
execute_process(COMMAND "${TEST}" RESULT_VARIABLE result)
file(GLOB reports "${REPORTS}.*")
foreach(report ${reports})
  message(NOTICE "Sanitizer report ${report}:")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${report}" OUTPUT_VARIABLE text)
  message(NOTICE "${text}")
endforeach()
if(reports)
  message(FATAL_ERROR "sanitizer reports above (exit: ${result})")
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "exit: ${result}")
endif()
