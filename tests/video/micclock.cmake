# The microphone's rate loop alone, on leads worked out by the test: no encoder, no file.
marovel_add_test(video_microphone_clock_tests LABEL video
  SOURCES MicrophoneClockTest.cpp
  LIBS marovel_video)
