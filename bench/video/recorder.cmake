marovel_add_bench(video_recorder_bench SOURCES RecorderBench.cpp LIBS marovel_video Qt6::Core)
