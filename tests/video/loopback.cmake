# The virtual camera on Linux: the output and the registration against loopback nodes of the
# scripted kernel.
marovel_add_test(video_loopback_tests LABEL video
  SOURCES LoopbackVirtualCameraTest.cpp LoopbackRegistrationTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/FakeLoopbackNode.cpp ${PROJECT_SOURCE_DIR}/tests/support/FakeLoopbackNode.h
    ${PROJECT_SOURCE_DIR}/tests/portraitprocessor/QtTsanSuppressions.cpp
  LIBS marovel_video marovel_platform marovel_test_fake_kernel Qt6::Test)
