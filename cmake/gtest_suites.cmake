# quarn_gtest_suites(target ENVIRONMENT var=value...): registers one CTest test per test
# suite of the GoogleTest program `target`, named after the suite and running its cases
# in one process. The suites are read from the built program, as GoogleTest's own
# discovery does. One process per suite rather than per case: a sanitizer test program
# takes over a second to start, which a thousand cases would pay a thousand times.
set(QUARN_GTEST_SUITES_WRITER ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_write.cmake)

function(quarn_gtest_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  list(JOIN ARG_ENVIRONMENT "|" environment)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${out}
            -D ENVIRONMENT=${environment} -P ${QUARN_GTEST_SUITES_WRITER}
    BYPRODUCTS ${out}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
endfunction()
