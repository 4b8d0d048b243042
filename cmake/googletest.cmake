# GoogleTest and GoogleMock from Debian's sources, built for the target.
set(_gt /usr/src/googletest)
add_library(gtest STATIC ${_gt}/googletest/src/gtest-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${_gt}/googletest/include ${_gt}/googlemock/include
  PRIVATE ${_gt}/googletest)
add_library(gmock STATIC ${_gt}/googlemock/src/gmock-all.cc)
target_include_directories(gmock SYSTEM PUBLIC ${_gt}/googlemock/include PRIVATE ${_gt}/googlemock)
target_link_libraries(gmock PUBLIC gtest)
add_library(gtest_main_lib STATIC ${_gt}/googletest/src/gtest_main.cc)
target_link_libraries(gtest_main_lib PUBLIC gtest)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(gtest PUBLIC Threads::Threads)
endif()
