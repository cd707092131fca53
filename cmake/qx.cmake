include(GNUInstallDirs)

# The installed run path of an object installed to `dir` (relative to the prefix): the private
# library folder, relative to the object's own ($ORIGIN), so that it holds under any prefix.
function(qx_install_rpath target dir)
  file(RELATIVE_PATH path /${dir} /${QX_INSTALL_PRIVATE_LIBDIR})
  if(NOT path STREQUAL "")
    set(path /${path})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN${path}")
endfunction()

# qx_add_library(NAME ALIAS SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [NO_INSTALL])
# A shared library with its public headers under include/, installed into the private library
# folder. NO_INSTALL keeps a test-only library out of the installation.
function(qx_add_library name)
  cmake_parse_arguments(ARG "NO_INSTALL" "ALIAS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${name})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_NO_INSTALL)
    qx_install_rpath(${name} ${QX_INSTALL_PRIVATE_LIBDIR})
    install(TARGETS ${name} LIBRARY DESTINATION ${QX_INSTALL_PRIVATE_LIBDIR})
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
  qx_install_rpath(${name} ${QX_INSTALL_MODULEDIR})
  install(TARGETS ${name} LIBRARY DESTINATION ${QX_INSTALL_MODULEDIR})
endfunction()

# qx_add_program(NAME SOURCES ... DEPS ...)
function(qx_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  qx_install_rpath(${name} ${CMAKE_INSTALL_BINDIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# qx_add_bundle(FILE): a resource bundle file, copied into the build tree's bundle folder and
# installed beside the programs.
function(qx_add_bundle file)
  get_filename_component(base ${file} NAME)
  configure_file(${file} ${QX_BUNDLE_DIR}/${base} COPYONLY)
  install(FILES ${file} DESTINATION ${QX_INSTALL_BUNDLEDIR})
endfunction()

# qx_install_gzipped(TARGET DESTINATION dir FILES file...): each file compressed as Debian wants
# its documentation and manual pages (gzip -9n: the most compression, no name or time stamp, so
# the same text gives the same bytes) into the build tree, and installed into dir as <name>.gz.
# TARGET makes them with every build.
function(qx_install_gzipped target)
  cmake_parse_arguments(ARG "" "DESTINATION" "FILES" ${ARGN})
  find_program(QX_GZIP gzip REQUIRED)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${folder})
  set(outputs "")
  foreach(file ${ARG_FILES})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${folder}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${folder}/${name}
      COMMAND ${QX_GZIP} -9nf ${folder}/${name}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND outputs ${folder}/${name}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  install(FILES ${outputs} DESTINATION ${ARG_DESTINATION})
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
