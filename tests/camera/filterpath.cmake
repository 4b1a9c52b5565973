# The effect forwarders, through the pipeline's widget and its frame worker to the real portrait
# processor.
marovel_add_test(camera_effect_forwarder_tests LABEL camera APP widgets
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ManagerFixture.h
    ${CMAKE_CURRENT_LIST_DIR}/ManagerFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EffectForwarderTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/portraitprocessor/CubeWriter.cpp
    ${PROJECT_SOURCE_DIR}/tests/portraitprocessor/QtTsanSuppressions.cpp
  LIBS marovel_camera marovel_video marovel_platform marovel_testsupport)
add_dependencies(camera_effect_forwarder_tests marovel_test_models)
marovel_build_paths(camera_effect_forwarder_tests testModels "${CMAKE_BINARY_DIR}/test_models")
