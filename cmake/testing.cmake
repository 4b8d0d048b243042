# Every test executable is one CTest test. Under Wine all of them share one fresh
# prefix per ctest run, with a persistent wineserver started by a setup fixture.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(MIROVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_prefix_start
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix start ${MIROVANE_WINEPREFIX})
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180)
  add_test(NAME wine_prefix_stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix stop ${MIROVANE_WINEPREFIX})
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
endif()

# mirovane_add_test(NAME <name> SOURCES ... LIBS ... [TIMEOUT s] [NO_MAIN])
function(mirovane_add_test)
  cmake_parse_arguments(T "NO_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE gtest_main_lib)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(MIROVANE_WINEPREFIX)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "WINEPREFIX=${MIROVANE_WINEPREFIX};MIROVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};MIROVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  else()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT
      "MIROVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};MIROVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
