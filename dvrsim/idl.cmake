# The DVRMarvik type library: header, GUID definitions and the .tlb, made by widl from
# dvrmarvik.idl. Target dvrsim_idl: the GUIDs plus the include folder of the header
# ("dvrmarvik_idl.h"; dvrsim/dvrmarvik.h wraps it). DVRSIM_TLB: path of the built .tlb.
find_program(WIDL_EXECUTABLE NAMES widl ${MIROVANE_TRIPLET}-widl REQUIRED)
find_path(WINE_IDL_DIR oaidl.idl
  PATHS /usr/include/wine/wine/windows /usr/include/wine/windows
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT WINE_IDL_DIR)
  message(FATAL_ERROR "oaidl.idl not found: install libwine-dev (scripts/setup)")
endif()
# importlib(stdole2.tlb): Wine ships it once; its types serve both pointer sizes.
find_path(WINE_TLB_DIR stdole2.tlb
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT WINE_TLB_DIR)
  message(FATAL_ERROR "stdole2.tlb not found: install wine64 (scripts/setup)")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_widl_arch -m64)
else()
  set(_widl_arch -m32)
endif()

set(_idl ${CMAKE_CURRENT_SOURCE_DIR}/dvrmarvik.idl)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/idl)
set(DVRSIM_TLB ${_out}/dvrmarvik.tlb CACHE INTERNAL "DVRMarvik type library")
set(_widl ${WIDL_EXECUTABLE} ${_widl_arch} -I${WINE_IDL_DIR} -L${WINE_TLB_DIR})
add_custom_command(
  OUTPUT ${_out}/dvrmarvik_idl.h ${_out}/dvrmarvik_i.c ${_out}/dvrmarvik.tlb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
  COMMAND ${_widl} -h -o ${_out}/dvrmarvik_idl.h ${_idl}
  COMMAND ${_widl} -u -o ${_out}/dvrmarvik_i.c ${_idl}
  COMMAND ${_widl} -t -o ${_out}/dvrmarvik.tlb ${_idl}
  DEPENDS ${_idl}
  COMMENT "widl dvrmarvik.idl"
  VERBATIM)
add_custom_target(dvrsim_idl_files DEPENDS ${_out}/dvrmarvik_idl.h ${_out}/dvrmarvik.tlb)

add_library(dvrsim_idl STATIC ${_out}/dvrmarvik_i.c)
add_dependencies(dvrsim_idl dvrsim_idl_files)
target_include_directories(dvrsim_idl PUBLIC ${_out})
target_link_libraries(dvrsim_idl PUBLIC ole32 oleaut32 uuid strmiids)
