# One folder under src/ is one subsystem and one static library, named marovel_<folder>.
# Sources are picked up by glob so that a new class pair needs no edit here.
#   marovel_add_subsystem(<folder> [LIBS <targets...>])
function(marovel_add_subsystem folder)
  cmake_parse_arguments(S "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*/*.h")
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  set(_target marovel_${folder})
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  if(_sources)
    file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*/*.h")
    add_library(${_target} STATIC ${_sources} ${_headers})
    target_include_directories(${_target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${_target} PUBLIC ${S_LIBS})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${_target} INTERFACE ${S_LIBS})
  endif()
  add_library(marovel::${folder} ALIAS ${_target})
endfunction()
