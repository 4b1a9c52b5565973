#pragma once

#include "gpufilter/GlGraphTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace glgraph {

// One linked OpenGL program built from vertex and fragment source text. Render thread only,
// except the destructor, which hands its GL work to the render thread.
class GlGraphProgram {
public:
    static constexpr uint32_t kNoName = 0xFFFFFFFFu;

    GlGraphProgram();
    ~GlGraphProgram();
    GlGraphProgram(const GlGraphProgram &) = delete;
    GlGraphProgram &operator=(const GlGraphProgram &) = delete;

    // A program that compiled and linked, or null (the reason is in the error log).
    static GlGraphProgram *CreateWithShaderString(const std::string &vertex,
                                                  const std::string &fragment);

    void UseProgram();
    uint32_t GetProgram() const { return program_; }

    // 0xFFFFFFFF for a name the program does not have. Looked up anew on every call.
    uint32_t GetAttribLocation(const std::string &name);
    uint32_t GetUniformLocation(const std::string &name);

    // Each makes this program the context's active one first. An unknown name gives location
    // -1, which OpenGL ignores.
    void SetUniformValue(const std::string &name, int value);
    void SetUniformValue(const std::string &name, float value);
    void SetUniformValue(const std::string &name, float x, float y, float z, float w);
    void SetUniformValue(const std::string &name, const float *values, int count);
    void SetUniformValue(const std::string &name, const Matrix3 &value);
    void SetUniformValue(const std::string &name, const Matrix4 &value);
    void SetUniformValue(const std::string &name, const Vector2 &value);
    void SetUniformValue(int location, int value);
    void SetUniformValue(int location, float value);
    void SetUniformValue(int location, float x, float y, float z, float w);
    void SetUniformValue(int location, const float *values, int count);
    void SetUniformValue(int location, const Matrix3 &value);
    void SetUniformValue(int location, const Matrix4 &value);
    void SetUniformValue(int location, const Vector2 &value);

    // Live programs, in construction order (render thread only).
    static const std::vector<GlGraphProgram *> &Programs() { return programs_; }

private:
    bool InitWithShaderString(const std::string &vertex, const std::string &fragment);
    int LocateForUse(const std::string &name);
    void MakeActive();

    uint32_t program_ = kNoName;
    static std::vector<GlGraphProgram *> programs_;
};

} // namespace glgraph
