# The OpenGL filter path, on Mesa under the test command's X server (xcb, GLX pbuffers).
marovel_add_test(gpu_filter_tests LABEL portraitprocessor DISPLAY APP gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/GpuFilterProcessorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CubeWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LevelPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtTsanSuppressions.cpp
  LIBS marovel_portraitprocessor)
# The same path in a process without a GUI application.
marovel_add_test(gpu_filter_nogui_tests LABEL portraitprocessor DISPLAY APP core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GpuFilterNoGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTsanSuppressions.cpp
  LIBS marovel_portraitprocessor)

# Model loading, the quality tiers and the start-up self-test, on the stand-in models.
marovel_add_test(model_loading_tests LABEL portraitprocessor APP gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ModelLoadingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OnnxTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/PortraitProcessorTestAccess.h
    ${CMAKE_CURRENT_LIST_DIR}/QtTsanSuppressions.cpp
  LIBS marovel_portraitprocessor)
add_dependencies(model_loading_tests marovel_test_models)
marovel_build_paths(model_loading_tests testModels "${CMAKE_BINARY_DIR}/test_models")
