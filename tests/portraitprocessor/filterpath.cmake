# The OpenGL filter path, on Mesa under the test command's X server (xcb, GLX pbuffers).
marovel_add_test(gpu_filter_tests LABEL portraitprocessor DISPLAY APP gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/GpuFilterProcessorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XcbTsanSuppressions.cpp
  LIBS marovel_portraitprocessor)
# The same path in a process without a GUI application.
marovel_add_test(gpu_filter_nogui_tests LABEL portraitprocessor DISPLAY APP core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GpuFilterNoGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/XcbTsanSuppressions.cpp
  LIBS marovel_portraitprocessor)
