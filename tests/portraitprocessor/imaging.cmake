marovel_add_test(imaging_tests LABEL portraitprocessor APP gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ImageConverterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameColourConversionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChromaKeyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ColorFilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CubeFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CubeWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LevelPicture.cpp
  LIBS marovel_portraitprocessor)
