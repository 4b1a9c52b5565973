marovel_add_bench(imaging_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingBench.cpp LIBS marovel_portraitprocessor)
