marovel_add_test(video_recorder_tests LABEL video APP gui
  SOURCES MediaProbe.cpp MediaProbe.h RecorderFixture.cpp RecorderFixture.h
          RecorderControlTest.cpp RecorderFilesTest.cpp RecorderSoundTest.cpp RecorderFaultTest.cpp
          RecorderColourTest.cpp RecorderTsanSuppressions.cpp
  LIBS marovel_video marovel_camera marovel_platform marovel_test_widgets_support marovel_video_standins
       PkgConfig::FFMPEG
  TIMEOUT 180)

marovel_add_test(video_softcam_registration_tests LABEL video
  SOURCES SoftcamRegistrationTest.cpp
  LIBS marovel_video marovel_platform)
