# Native (Linux) build of the portable core, with sanitizers and libFuzzer.
find_package(Boost 1.74 REQUIRED)
add_library(deps_boost INTERFACE)
target_include_directories(deps_boost SYSTEM INTERFACE ${Boost_INCLUDE_DIRS})
add_library(deps::boost ALIAS deps_boost)

option(MIROVANE_SANITIZE "Build with address and undefined-behaviour sanitizers" ON)
if(MIROVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
option(MIROVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
