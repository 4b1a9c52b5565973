include(GoogleTest)

# marovel_add_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...]
#                  [APP core|gui|widgets] [DISPLAY] [RESOURCE_LOCK ...] [ENVIRONMENT ...]
#                  [RUN_SERIAL] [TIMEOUT s] [COPY_DIRS <dir>...] [DEPENDS <target>...])
# COPY_DIRS are copied beside the executable after it is built; with DEPENDS (targets that
# generate those folders, such as marovel_translations) they are copied again on every build so
# that generated content never goes stale.
# Every test executable gets a folder of its own, so files the code keeps beside the executable
# (CameraConfig.ini, log.txt, translations/) are private to it. Each case runs in its own process.
# DISPLAY tests run on the X server the test command starts; the rest use the offscreen platform.
function(marovel_add_test name)
  cmake_parse_arguments(T "DISPLAY;RUN_SERIAL" "LABEL;APP;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT;COPY_DIRS;DEPENDS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "marovel_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_APP)
    set(T_APP core)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_dir "${CMAKE_BINARY_DIR}/tests/bin/${name}")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE marovel_test_main_${T_APP} ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_dir}")
  if(T_DEPENDS)
    set(_copies)
    foreach(_d IN LISTS T_COPY_DIRS)
      get_filename_component(_leaf "${_d}" NAME)
      list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E copy_directory "${_d}" "${_dir}/${_leaf}")
    endforeach()
    add_custom_target(${name}_copy_dirs ${_copies} VERBATIM)
    add_dependencies(${name}_copy_dirs ${T_DEPENDS})
    add_dependencies(${name} ${name}_copy_dirs)
  else()
    foreach(_d IN LISTS T_COPY_DIRS)
      get_filename_component(_leaf "${_d}" NAME)
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${_d}" "${_dir}/${_leaf}")
    endforeach()
  endif()
  if(T_DISPLAY)
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    set(_env "QT_QPA_PLATFORM=offscreen")
  endif()
  list(APPEND _env "MAROVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${T_ENVIRONMENT})
  # ctest's per-test ENVIRONMENT does not survive gtest_discover_tests as a list, so the test main
  # applies this file (one KEY=VALUE a line; an empty value unsets KEY) before anything else runs.
  list(JOIN _env "\n" _env_text)
  file(GENERATE OUTPUT "${_dir}/marovel_test.env" CONTENT "${_env_text}\n")
  set(_props LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    # Cases that measure wall-clock rates: parallel load would make them fail at random.
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY "${_dir}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# marovel_build_paths(<target> <name> <path> [<name> <path>]...): folders and programs of the build
# tree that the target's code reads as buildpaths::<name> (declared in tests/support/BuildPaths.h).
# They go into one small generated source of the target's own rather than into compile
# definitions: a path in a big source would make a clone in another folder miss the compiler cache
# for it and compile it afresh.
function(marovel_build_paths target)
  set(_pairs ${ARGN})
  set(_text "// Written by CMake for ${target}.\nnamespace buildpaths {\n")
  while(_pairs)
    list(POP_FRONT _pairs _name _path)
    string(APPEND _text "extern const char ${_name}[] = \"${_path}\";\n")
  endwhile()
  string(APPEND _text "} // namespace buildpaths\n")
  set(_source "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp")
  file(GENERATE OUTPUT "${_source}" CONTENT "${_text}")
  set_source_files_properties("${_source}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
  target_sources(${target} PRIVATE "${_source}")
endfunction()

# marovel_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program; built, never run by ctest.
function(marovel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench/${name}")
endfunction()
