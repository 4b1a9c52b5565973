# Whole 1280 x 720 frames through the portrait pipeline, stage by stage, in each quality mode.
# Needs an X server with GLX for the GPU beauty backend (see the README).
marovel_add_bench(portrait_end_to_end_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/EndToEndBench.cpp
  LIBS marovel_portraitprocessor marovel_test_synthetic_face Qt6::Core Qt6::Gui Qt6::Multimedia)
target_include_directories(portrait_end_to_end_bench PRIVATE
  "${PROJECT_SOURCE_DIR}/tests/portraitprocessor" "${PROJECT_SOURCE_DIR}/tests")
add_dependencies(portrait_end_to_end_bench marovel_glgraph_resources marovel_test_models)
target_compile_definitions(portrait_end_to_end_bench PRIVATE
  MAROVEL_GLGRAPH_RESOURCE_ROOT="${CMAKE_BINARY_DIR}/bin/res/glgraph"
  MAROVEL_TEST_MODELS_DIR="${CMAKE_BINARY_DIR}/test_models")
