#pragma once

#include <cstdint>

namespace glgraph {

// How a pass maps its input onto its output. Positions are normalised with (0, 0) at the first
// pixel of the first row; the names describe the result for images whose first row is the top.
enum RotationMode : int32_t {
    Upright = 0,
    RotateCcw = 1,
    RotateCw = 2,
    FlipRows = 3,
    FlipColumns = 4,
    Transpose = 5,
    Transverse = 6,
    Rotate180 = 7,
};

// True for the modes whose output has the input's width and height exchanged.
inline bool RotationSwapsSize(RotationMode mode)
{
    return mode == RotateCcw || mode == RotateCw || mode == Transpose || mode == Transverse;
}

// Pixel layout of frames handed to the raw-pixel source. Only RGBA is uploaded.
enum GLGRAPH_FRAME_TYPE : int32_t {
    GLGRAPH_FRAME_TYPE_RGBA = 0,
};

// OpenGL enumerants describing a framebuffer's texture.
struct TextureAttributes {
    int32_t min_filter;
    int32_t mag_filter;
    int32_t wrap_s;
    int32_t wrap_t;
    int32_t internal_format;
    int32_t format;
    int32_t type;
};

// Linear filtering, clamp to edge, 8-bit RGBA: the one kind of texture the graph makes.
constexpr TextureAttributes kDefaultTextureAttributes{0x2601, 0x2601, 0x812F, 0x812F,
                                                       0x1908, 0x1908, 0x1401};

// A rectangle: origin x, y and its width and height.
struct FrameBounds {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A rectangle of whole pixels, rows counted from the frame's first.
struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;
};

// Column-major, as OpenGL takes them without transposition.
struct Matrix3 {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace glgraph
