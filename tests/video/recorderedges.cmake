# Recordings on a fake clock at the edges of what microphones and cameras do, named and drawn:
# each is short, but there are a few hundred of them, read back from their files.
marovel_add_test(video_recorder_edge_tests LABEL video APP gui
  SOURCES MediaProbe.cpp MediaProbe.h RecorderFixture.cpp RecorderFixture.h CameraModel.h MicrophoneModel.h
          RecorderEdgeDrawTest.cpp RecorderTsanSuppressions.cpp
  LIBS marovel_video marovel_camera marovel_platform marovel_test_widgets_support marovel_video_standins
       PkgConfig::FFMPEG
  TIMEOUT 300)
