# The face filters and their generated images. Included from this folder's CMakeLists.txt.

# Without GL: generated images, generated shader text, the reference face.
marovel_add_test(gpufilter_facefilter_tables_tests LABEL gpufilter
  SOURCES FaceFilterTablesTest.cpp
  LIBS marovel_gpufilter marovel_glgraph_images)

# On Mesa under the test command's Xvfb, with the generated images as resource root.
marovel_add_test(gpufilter_facefilter_gl_tests LABEL gpufilter DISPLAY
  SOURCES FaceFilterGlTest.cpp GlTestSupport.h MesaTsanSuppressions.cpp
  LIBS marovel_gpufilter marovel_glgraph_images)
add_dependencies(gpufilter_facefilter_gl_tests marovel_glgraph_resources)
marovel_build_paths(gpufilter_facefilter_gl_tests glgraphResources "${MAROVEL_GLGRAPH_RESOURCE_ROOT}")
