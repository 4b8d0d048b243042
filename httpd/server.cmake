# The server, connections, request handler, sessions and JSON API (Windows only).
set(_httpd_server_sources
  connection.cpp
  dynamic_pages.cpp
  json_commands.cpp
  request_handler.cpp
  server.cpp
  session.cpp)
# The live pictures come in a file of their own; until then they answer 503.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/live_pages.cpp)
  list(APPEND _httpd_server_sources live_pages_absent.cpp)
endif()
add_library(httpd STATIC ${_httpd_server_sources})
target_link_libraries(httpd PUBLIC httpd_core configuration mod_marvik deps::boost ole32)
