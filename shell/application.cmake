# The COM application object: type library (widl), the class's registry script
# compiled at build time, and the resources TYPELIB 1 and REGISTRY 101.
# Targets: shell_application (library), shell_application_resources (objects to
# link into the executable that embeds them).
# widl and Wine's IDL and type-library folders: found once by dvrsim/idl.cmake.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_arch -m64)
else()
  set(_arch -m32)
endif()
set(_idl ${CMAKE_CURRENT_SOURCE_DIR}/idl/mirovane.idl)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/idl)
set(_widl ${WIDL_EXECUTABLE} ${_arch} -I${WINE_IDL_DIR} -L${WINE_TLB_DIR})
set(MIROVANE_TLB ${_out}/mirovane.tlb CACHE INTERNAL "Mirovane type library")
add_custom_command(
  OUTPUT ${_out}/mirovane_idl.h ${_out}/mirovane_i.c ${MIROVANE_TLB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
  COMMAND ${_widl} -h -o ${_out}/mirovane_idl.h ${_idl}
  COMMAND ${_widl} -u -o ${_out}/mirovane_i.c ${_idl}
  COMMAND ${_widl} -t -o ${MIROVANE_TLB} ${_idl}
  DEPENDS ${_idl}
  COMMENT "widl mirovane.idl"
  VERBATIM)

set(_registry ${CMAKE_CURRENT_BINARY_DIR}/application_registry.cpp)
mirovane_compile_rgs(${CMAKE_CURRENT_SOURCE_DIR}/resources/application.rgs ${_registry}
  kApplicationRegistry)

add_library(shell_application STATIC application.cpp ${_registry} ${_out}/mirovane_i.c)
target_include_directories(shell_application PUBLIC ${PROJECT_SOURCE_DIR} ${_out})
target_link_libraries(shell_application PUBLIC atl support servers oleaut32)

set(MIROVANE_APPID_RGS ${CMAKE_CURRENT_SOURCE_DIR}/resources/appid.rgs)
configure_file(resources/application.rc.in ${CMAKE_CURRENT_BINARY_DIR}/application.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/application.rc PROPERTIES
  OBJECT_DEPENDS "${MIROVANE_TLB};${MIROVANE_APPID_RGS}")
enable_language(RC)
add_library(shell_application_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/application.rc)
