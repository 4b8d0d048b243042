# Boost and FFmpeg as built by scripts/setup for this triplet.
set(_p ${MIROVANE_DEPS_PREFIX})
if(NOT EXISTS ${_p}/.boost-done OR NOT EXISTS ${_p}/.ffmpeg-done)
  message(FATAL_ERROR "Dependencies missing in ${_p}: run scripts/setup")
endif()

file(GLOB _boost_libs ${_p}/lib/libboost_*.a)
add_library(deps_boost INTERFACE)
target_include_directories(deps_boost SYSTEM INTERFACE ${_p}/include)
target_compile_definitions(deps_boost INTERFACE BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB
  BOOST_ASIO_NO_DEPRECATED _WIN32_WINNT=0x0601)
target_link_libraries(deps_boost INTERFACE -Wl,--start-group ${_boost_libs} -Wl,--end-group
  ws2_32 mswsock)
add_library(deps::boost ALIAS deps_boost)

add_library(deps_ffmpeg INTERFACE)
target_include_directories(deps_ffmpeg SYSTEM INTERFACE ${_p}/include)
target_link_libraries(deps_ffmpeg INTERFACE
  ${_p}/lib/libavcodec.a ${_p}/lib/libswscale.a ${_p}/lib/libavutil.a bcrypt ole32 user32)
add_library(deps::ffmpeg ALIAS deps_ffmpeg)
