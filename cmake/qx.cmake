include(GNUInstallDirs)

# qx_add_library(NAME ALIAS SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [NO_INSTALL])
# A shared library with its public headers under include/. NO_INSTALL keeps a test-only library
# out of the installation.
function(qx_add_library name)
  cmake_parse_arguments(ARG "NO_INSTALL" "ALIAS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${name})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

# qx_add_component(NAME PROGID SOURCES ... [DEPS ...])
# A loadable component module named after its prog id (lib/qx/<progid>.so). The runtime loads it
# by that name when a program creates the prog id.
function(qx_add_component name)
  cmake_parse_arguments(ARG "" "PROGID" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_PROGID}
    LIBRARY_OUTPUT_DIRECTORY ${QX_MODULE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qx)
endfunction()

# qx_add_program(NAME SOURCES ... DEPS ...)
function(qx_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# qx_add_bundle(FILE): a resource bundle file, copied into the build tree's bundle folder and
# installed beside the programs.
function(qx_add_bundle file)
  get_filename_component(base ${file} NAME)
  configure_file(${file} ${QX_BUNDLE_DIR}/${base} COPYONLY)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/qx/bundles)
endfunction()

# qx_add_test(NAME SOURCES ... [DEPS ...]): one GoogleTest binary registered with CTest. Test
# binaries stay out of bin/ so that bin/ holds only the programs.
function(qx_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# qx_split_test(NAME GROUPS suite...): runs the test binary NAME as several CTest tests, one per
# listed suite (NAME_<suite>) plus NAME for the other suites, so that long whole-program suites run
# side by side under `ctest -j`.
function(qx_split_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "GROUPS" ${ARGN})
  if(NOT TEST ${name})
    return()
  endif()
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  set(others "")
  foreach(group ${ARG_GROUPS})
    add_test(NAME ${name}_${group} COMMAND ${name} --gtest_filter=${group}.*)
    set_tests_properties(${name}_${group} PROPERTIES ENVIRONMENT "${env}")
    if(ARG_TIMEOUT)
      set_tests_properties(${name}_${group} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
    string(APPEND others ":${group}.*")
  endforeach()
  string(SUBSTRING "${others}" 1 -1 others)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env};GTEST_FILTER=-${others}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
