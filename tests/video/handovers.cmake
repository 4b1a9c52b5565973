# Where a microphone's hand-overs put its sound, on hand-overs set by hand: no encoder, no file.
marovel_add_test(video_microphone_hand_overs_tests LABEL video
  SOURCES MicrophoneHandOversTest.cpp
  LIBS marovel_video)
