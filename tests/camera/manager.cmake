marovel_add_test(camera_manager_tests LABEL camera APP gui
  SOURCES ManagerFixture.h ManagerFixture.cpp FormatChoiceTest.cpp ManagerSettingsTest.cpp DeviceListTest.cpp
          OpenCloseTest.cpp ManagerControlsTest.cpp ManagerConcurrencyTest.cpp SimStreamTest.cpp
          ManagerTsanSuppressions.cpp
  LIBS marovel_camera marovel_platform marovel_testsupport)

marovel_add_test(camera_preview_tests LABEL camera APP widgets DISPLAY RUN_SERIAL
  SOURCES ManagerFixture.h ManagerFixture.cpp PreviewRoutingTest.cpp
  LIBS marovel_camera marovel_video marovel_platform marovel_testsupport Qt6::MultimediaWidgets)
