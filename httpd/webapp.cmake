# The camera tree, the settings commands and the live pictures (Windows only).
target_sources(httpd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/camera_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_commands.cpp)
if(TARGET videocodec)
  target_link_libraries(httpd PUBLIC videocodec)
endif()
