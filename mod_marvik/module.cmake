# The DVR client module: the connection to the DVR server through its client SDK,
# the cameras and their latest pictures, and the facade the HTTP side calls.
add_library(mod_marvik STATIC
  camera_reference.cpp
  dvr_marvik_controller.cpp
  dvr_server.cpp
  facade.cpp
  frame_waiters.cpp
  integration_account.cpp
  media_device.cpp
  media_device_sample.cpp
  mk_client.cpp
  mod_marvik_server.cpp
  status_report.cpp
  variant_list.cpp)
target_link_libraries(mod_marvik PUBLIC atl support support_core videocodec configuration dvrsim_idl
  deps::boost ole32 oleaut32 uuid)
