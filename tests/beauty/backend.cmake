# The GPU beauty backend. Included from this folder's CMakeLists.txt.
marovel_add_test(beauty_backend_tests LABEL beauty DISPLAY
  SOURCES BeautyFaceEngineTest.cpp BackendTsanSuppressions.cpp
  LIBS marovel_beauty marovel_test_synthetic_face marovel_glgraph_images)
add_dependencies(beauty_backend_tests marovel_glgraph_resources)
marovel_build_paths(beauty_backend_tests glgraphResources "${MAROVEL_GLGRAPH_RESOURCE_ROOT}")

# Without a display the graph has no context; a process of its own.
marovel_add_test(beauty_backend_nodisplay_tests LABEL beauty
  SOURCES BeautyFaceEngineNoDisplayTest.cpp BackendTsanSuppressions.cpp
  LIBS marovel_beauty marovel_test_synthetic_face)

# The CPU effects run on OpenCV's TBB pool, which ThreadSanitizer cannot see into either.
target_sources(beauty_engine_tests PRIVATE BackendTsanSuppressions.cpp)
target_sources(beauty_effect_tests PRIVATE BackendTsanSuppressions.cpp)
target_sources(beauty_face_effect_tests PRIVATE BackendTsanSuppressions.cpp)
