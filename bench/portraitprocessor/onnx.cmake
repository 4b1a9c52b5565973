# Timing of the ONNX model wrappers. With the stand-in models the figures are the wrappers' own
# pre- and post-processing; MAROVEL_REAL_MODELS=<folder with the real model files> adds real
# inference.
set(_models "${CMAKE_BINARY_DIR}/test_models")
if(NOT TARGET marovel_test_models)
  add_custom_command(
    OUTPUT "${_models}/.stamp"
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/make_test_models.py" "${_models}"
    COMMAND ${CMAKE_COMMAND} -E touch "${_models}/.stamp"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_test_models.py"
    COMMENT "Writing the stand-in ONNX models"
    VERBATIM)
  add_custom_target(marovel_test_models ALL DEPENDS "${_models}/.stamp")
endif()
marovel_add_bench(onnx_models_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnnxModelsBench.cpp
  LIBS marovel_portraitprocessor Qt6::Core)
marovel_build_paths(onnx_models_bench testModels "${_models}")
target_include_directories(onnx_models_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
add_dependencies(onnx_models_bench marovel_test_models)
