# The COM application object in process, with a test module of its own, and a
# second process that starts another application object.
set(_app_test_libs shell_application shell_application_resources)
add_executable(application_helper application_helper.cpp test_module.cpp)
target_link_libraries(application_helper PRIVATE ${_app_test_libs} configuration)
target_link_options(application_helper PRIVATE -municode)

mirovane_add_test(NAME application_tests
  SOURCES application_test.cpp application_registration_test.cpp test_module.cpp
    ${PROJECT_SOURCE_DIR}/tests/atl/scratch_registry.cpp
    ${PROJECT_SOURCE_DIR}/tests/atl/child_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/e2e_fixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/http_client.cpp
  LIBS ${_app_test_libs} httpd test_process_start)
target_include_directories(application_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/atl)
add_dependencies(application_tests application_helper)
