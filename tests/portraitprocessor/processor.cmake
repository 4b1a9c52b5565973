# Tests of the portrait processor: its parameters and frame entry, the person mask (steps on
# drawn masks, the whole road with the stand-in models) and its threading.
set(_models "${CMAKE_BINARY_DIR}/test_models")
marovel_add_test(portrait_steps_tests LABEL portraitprocessor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortraitStepsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FaceParseMaskerTest.cpp
  LIBS marovel_portraitprocessor)
marovel_add_test(portrait_processor_tests LABEL portraitprocessor APP gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PortraitProcessorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortraitMaskTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortraitBackgroundTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortraitFaceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortraitSteadyStateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortraitProcessorTestAccess.h
    ${CMAKE_CURRENT_LIST_DIR}/CubeWriter.cpp
  LIBS marovel_portraitprocessor)
add_dependencies(portrait_processor_tests marovel_test_models)
marovel_build_paths(portrait_processor_tests testModels "${_models}")
marovel_add_test(portrait_concurrency_tests LABEL portraitprocessor APP gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortraitConcurrencyTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PortraitStageOverlapTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PortraitProcessorTestAccess.h
  LIBS marovel_portraitprocessor)
add_dependencies(portrait_concurrency_tests marovel_test_models)
marovel_build_paths(portrait_concurrency_tests testModels "${_models}")
# Damaged and oversized models, each case in a child process under an address-space limit.
marovel_add_test(broken_model_tests LABEL portraitprocessor APP gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrokenModelTest.cpp
  LIBS marovel_portraitprocessor)
add_dependencies(broken_model_tests marovel_test_models)
marovel_build_paths(broken_model_tests testModels "${_models}")
