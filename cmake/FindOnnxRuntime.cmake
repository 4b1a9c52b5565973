# ONNX Runtime as tools/deps.sh lays it out in the download cache: lib/libonnxruntime.so.1 and
# include/*.h. ONNXRUNTIME_ROOT (cache or environment) overrides the location.
if(NOT ONNXRUNTIME_ROOT AND DEFINED ENV{ONNXRUNTIME_ROOT})
  set(ONNXRUNTIME_ROOT "$ENV{ONNXRUNTIME_ROOT}")
endif()
if(NOT ONNXRUNTIME_ROOT)
  if(DEFINED ENV{MAROVEL_CACHE})
    set(_ort_cache "$ENV{MAROVEL_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_ort_cache "$ENV{XDG_CACHE_HOME}/marovel")
  else()
    set(_ort_cache "$ENV{HOME}/.cache/marovel")
  endif()
  if(EXISTS "${_ort_cache}/onnxruntime.path")
    file(READ "${_ort_cache}/onnxruntime.path" ONNXRUNTIME_ROOT)
    string(STRIP "${ONNXRUNTIME_ROOT}" ONNXRUNTIME_ROOT)
  endif()
endif()

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h HINTS "${ONNXRUNTIME_ROOT}/include" NO_DEFAULT_PATH)
find_file(OnnxRuntime_LIBRARY libonnxruntime.so.1 HINTS "${ONNXRUNTIME_ROOT}/lib" NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::onnxruntime)
  add_library(OnnxRuntime::onnxruntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${OnnxRuntime_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}")
endif()
