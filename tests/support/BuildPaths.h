#pragma once

// Folders and programs of the build tree that tests and benchmarks read. An executable that reads
// one is given it by marovel_build_paths() in its CMake list; reading one it was not given fails
// at link time.
namespace buildpaths {
// The stand-in ONNX models tools/make_test_models.py writes.
extern const char testModels[];
// The GPU beauty graph's generated pictures and shaders.
extern const char glgraphResources[];
// The process the recorder's crash cases start and kill.
extern const char recordingChild[];
// The real main() with scripted hooks, which the start-up and signal cases copy and run.
extern const char startupProbe[];
// The compiled translations.
extern const char translations[];
// The source tree, which the translation check scans.
extern const char sourceRoot[];
} // namespace buildpaths
