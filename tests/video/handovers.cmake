# Where a microphone's hand-overs put its sound, and how its rate correction learns its clock, on
# hand-overs set by hand: no encoder, no file.
marovel_add_test(video_microphone_hand_overs_tests LABEL video
  SOURCES MicrophoneHandOversTest.cpp MicrophoneClockTest.cpp
  LIBS marovel_video)
