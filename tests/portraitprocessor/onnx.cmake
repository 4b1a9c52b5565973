# Tests of the ONNX model wrappers. They run against small stand-in models that
# tools/make_test_models.py writes into the build tree under the real model file names.
set(MAROVEL_TEST_MODELS_DIR "${CMAKE_BINARY_DIR}/test_models")
set(_stamp "${MAROVEL_TEST_MODELS_DIR}/.stamp")
if(NOT TARGET marovel_test_models)
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/make_test_models.py" "${MAROVEL_TEST_MODELS_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_test_models.py"
    COMMENT "Writing the stand-in ONNX models"
    VERBATIM)
  add_custom_target(marovel_test_models ALL DEPENDS "${_stamp}")
endif()

marovel_add_test(onnx_segmenter_tests LABEL portraitprocessor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnnxSegmenterTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OrtSupportTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OnnxTestSupport.h
  LIBS marovel_portraitprocessor)
marovel_add_test(onnx_face_tests LABEL portraitprocessor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OnnxFaceParserTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OnnxFaceLandmarkTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OnnxTestSupport.h
  LIBS marovel_portraitprocessor)
foreach(_t onnx_segmenter_tests onnx_face_tests)
  add_dependencies(${_t} marovel_test_models)
  marovel_build_paths(${_t} testModels "${MAROVEL_TEST_MODELS_DIR}")
endforeach()
