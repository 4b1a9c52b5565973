#pragma once

#include "gpufilter/Sink.h"
#include "gpufilter/Source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glgraph {

class GlGraphProgram;

// A one-pass image operation: once its inputs are in, it draws a full-frame quad with its program
// into its output framebuffer and pushes that on as a source. Concrete filters supply the
// fragment shader, set their uniforms in their own DoRender and then call this one.
class Filter : public Source, public Sink {
public:
    template <typename T>
    struct Property {
        std::string type;
        std::string comment;
        T value;
        std::function<void(T &)> setter;
    };

    ~Filter() override;

    // Compiles and links the program; false when it does not build.
    bool InitWithShaderString(const std::string &vertex, const std::string &fragment,
                              int input_count = 1);
    virtual bool InitWithFragmentShaderString(const std::string &fragment, int input_count = 1);

    // The default pass-through vertex shader for one input; numbered coordinates for more.
    static std::string GetVertexShaderString(int input_count = 1);
    // Eight floats: the texture coordinates of the quad's four vertices for `rotation`.
    static const float *GetTextureCoordinate(RotationMode rotation);
    // The quad's clip positions (-1,-1), (1,-1), (-1,1), (1,1).
    static const float *GetQuadVertices();

    void Render() override;
    bool DoRender(bool update_sinks = true) override;

    bool RegisterProperty(const std::string &name, int default_value, const std::string &comment,
                          std::function<void(int &)> setter);
    bool RegisterProperty(const std::string &name, float default_value, const std::string &comment,
                          std::function<void(float &)> setter);
    bool RegisterProperty(const std::string &name, std::vector<float> default_value,
                          const std::string &comment, std::function<void(std::vector<float> &)> setter);

    GlGraphProgram *GetGlProgram() const { return program_; }
    void SetFilterClassName(const std::string &name) { filter_class_name_ = name; }
    std::string GetFilterClassName() const { return filter_class_name_; }
    void SetBackgroundColor(float r, float g, float b, float a);

protected:
    Filter();

    // The type name ("int", "float", "vector", "string") of a registered property; empty if none.
    std::string GetPropertyType(const std::string &name) const;
    bool HasProperty(const std::string &name) const { return !GetPropertyType(name).empty(); }
    // Drops the program (its GL object goes on the render thread).
    void DeleteProgram();

    GlGraphProgram *program_ = nullptr;
    uint32_t position_attribute_ = 0xFFFFFFFFu;
    std::string filter_class_name_;
    float background_color_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::map<std::string, Property<int>> int_properties_;
    std::map<std::string, Property<float>> float_properties_;
    std::map<std::string, Property<std::vector<float>>> vector_properties_;
    std::map<std::string, Property<std::string>> string_properties_;
};

} // namespace glgraph
