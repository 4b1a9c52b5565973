marovel_add_test(video_recorder_tests LABEL video APP gui
  SOURCES MediaProbe.cpp MediaProbe.h RecorderFixture.cpp RecorderFixture.h
          RecorderControlTest.cpp RecorderFilesTest.cpp RecorderSoundTest.cpp RecorderFaultTest.cpp
          RecorderColourTest.cpp RecorderCrashTest.cpp RecorderTsanSuppressions.cpp
  LIBS marovel_video marovel_camera marovel_platform marovel_test_widgets_support marovel_video_standins
       PkgConfig::FFMPEG
  TIMEOUT 180)

# Hour-long recordings on a fake clock, and 20-minute ones of the microphones people have: that
# much sound to encode and read back takes its time on a loaded machine, so these have their own
# time limit.
marovel_add_test(video_recorder_clock_tests LABEL video APP gui
  SOURCES MediaProbe.cpp MediaProbe.h RecorderFixture.cpp RecorderFixture.h MicrophoneModel.h
          RecorderSoundClockTest.cpp RecorderSoundModelTest.cpp RecorderTsanSuppressions.cpp
  LIBS marovel_video marovel_camera marovel_platform marovel_test_widgets_support marovel_video_standins
       PkgConfig::FFMPEG
  TIMEOUT 900)

# The process the crash cases start and kill.
add_executable(video_recording_child RecordingChild.cpp MediaProbe.cpp MediaProbe.h RecorderTsanSuppressions.cpp)
target_link_libraries(video_recording_child PRIVATE marovel_video marovel_camera marovel_platform PkgConfig::FFMPEG)
set_target_properties(video_recording_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/probes")
marovel_build_paths(video_recorder_tests recordingChild "$<TARGET_FILE:video_recording_child>")
add_dependencies(video_recorder_tests video_recording_child)

marovel_add_test(video_softcam_registration_tests LABEL video
  SOURCES SoftcamRegistrationTest.cpp
  LIBS marovel_video marovel_platform)

# The time line and the frame grid alone, on cameras as they come: cheap enough for many draws.
marovel_add_test(video_camera_time_tests LABEL video
  SOURCES CameraTimeTest.cpp CameraModel.h
  LIBS marovel_video)

# The recorder's conversion of big pictures in bands on several threads.
marovel_add_test(video_yuv_bands_tests LABEL video
  SOURCES YuvBandConverterTest.cpp
  LIBS marovel_video PkgConfig::FFMPEG)
