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
    # Ninja reruns the moc step only for headers it already knew, so a Q_OBJECT header that the
    # glob picks up later would never be moc'ed. When the header list changes, drop the step's
    # stamp so that it runs again.
    set(_list "${CMAKE_CURRENT_BINARY_DIR}/${_target}_headers.txt")
    string(REPLACE ";" "\n" _header_lines "${_headers}")
    set(_old_lines "")
    if(EXISTS "${_list}")
      file(READ "${_list}" _old_lines)
    endif()
    if(NOT _old_lines STREQUAL _header_lines)
      file(WRITE "${_list}" "${_header_lines}")
      file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${_target}_autogen/timestamp")
    endif()
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${_target} INTERFACE ${S_LIBS})
  endif()
  add_library(marovel::${folder} ALIAS ${_target})
endfunction()
