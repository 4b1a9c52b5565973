# Whole frames through the portrait pipeline, stage by stage, in each quality mode, and through the
# frame worker at 30 frames a second. Needs an X server with GLX for the GPU beauty backend (see
# the README).
marovel_add_bench(portrait_end_to_end_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/EndToEndBench.cpp
  LIBS marovel_video marovel_portraitprocessor marovel_test_synthetic_face Qt6::Core Qt6::Gui Qt6::Multimedia)
# The worker loads its models and the GPU backend's pictures from beside the program: the person
# model of the stage rows (the stand-in selfie model) and the face models.
set(_bench_models "$<TARGET_FILE_DIR:portrait_end_to_end_bench>/models_init")
add_custom_command(TARGET portrait_end_to_end_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_bench_models}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_bench_models}")
foreach(_model selfie_segmentation.onnx face_detection_yunet_2023mar.onnx face_landmark.onnx
               face_parsing_bisenet_512.onnx)
  add_custom_command(TARGET portrait_end_to_end_bench POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${CMAKE_BINARY_DIR}/test_models/models_init/${_model}"
            "${_bench_models}/${_model}")
endforeach()
add_custom_command(TARGET portrait_end_to_end_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink "${CMAKE_BINARY_DIR}/bin/res"
          "$<TARGET_FILE_DIR:portrait_end_to_end_bench>/res")
target_include_directories(portrait_end_to_end_bench PRIVATE
  "${PROJECT_SOURCE_DIR}/tests/portraitprocessor" "${PROJECT_SOURCE_DIR}/tests")
add_dependencies(portrait_end_to_end_bench marovel_glgraph_resources marovel_test_models)
marovel_build_paths(portrait_end_to_end_bench glgraphResources "${CMAKE_BINARY_DIR}/bin/res/glgraph"
  testModels "${CMAKE_BINARY_DIR}/test_models")
