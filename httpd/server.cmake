# The server, connections, request handler, sessions and JSON API (Windows only).
add_library(httpd STATIC
  connection.cpp
  dynamic_pages.cpp
  json_commands.cpp
  request_handler.cpp
  server.cpp
  session.cpp)
target_link_libraries(httpd PUBLIC httpd_core configuration mod_marvik deps::boost ole32)
