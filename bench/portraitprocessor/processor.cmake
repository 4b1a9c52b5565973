# Per-frame cost of the portrait processor's own stages at 1280 x 720 (model inference excluded).
marovel_add_bench(portrait_processor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortraitProcessorBench.cpp
  LIBS marovel_portraitprocessor Qt6::Core Qt6::Gui)
# The background and face stages, reached through the tests' access class.
marovel_add_bench(portrait_stages_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortraitStagesBench.cpp
  LIBS marovel_portraitprocessor Qt6::Core Qt6::Gui)
target_include_directories(portrait_stages_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/portraitprocessor")
