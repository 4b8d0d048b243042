# The portable core of the HTTP server: request parser, replies, URL and query
# decoding, access-rule tests, cookie texts and JSON texts (MD5 comes from support). It includes no
# Windows header, so the native build runs it with sanitizers and fuzzers.
add_library(httpd_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_decoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/access_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
)
target_compile_options(httpd_core PRIVATE -Wswitch-enum)
target_link_libraries(httpd_core PUBLIC support_core)
if(MIROVANE_WINDOWS)
  target_link_libraries(httpd_core PUBLIC deps::boost)
else()
  find_package(Boost 1.74 REQUIRED COMPONENTS filesystem regex)
  target_link_libraries(httpd_core PUBLIC deps::boost Boost::filesystem Boost::regex)
endif()
if(MIROVANE_FUZZ AND NOT MIROVANE_WINDOWS)
  # Coverage feedback for the fuzzers under fuzz/; the tests link it unchanged.
  target_compile_options(httpd_core PRIVATE -fsanitize=fuzzer-no-link)
endif()
