marovel_add_test(video_virtual_camera_tests LABEL video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualCameraOutputTest.cpp
  LIBS marovel_video marovel_platform marovel_test_widgets_support)
