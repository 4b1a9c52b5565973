/*
 * Builds filters from shader text and supplies the fixture and pixel data for tests that need a GL
 * context. Create adds the stock vertex shader and passes on to CreateWithShaders, which compiles
 * through the graph context and returns a filter only on success. Fixtures derived from GlTest
 * check that context before a test body runs.
 */
#pragma once

#include "gpufilter/Filter.h"
#include "gpufilter/GlGraphContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace gltest {

inline const char *passThroughFragment()
{
    return "varying vec2 textureCoordinate;\n"
           "uniform sampler2D inputImageTexture;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
           "}\n";
}

// A concrete filter made from shader text, counting its draws.
class TestFilter : public glgraph::Filter {
public:
    static std::shared_ptr<TestFilter> Create(const std::string &fragment, int inputs = 1)
    {
        return CreateWithShaders(GetVertexShaderString(inputs), fragment, inputs);
    }
    static std::shared_ptr<TestFilter> CreateWithShaders(const std::string &vertex,
                                                         const std::string &fragment, int inputs)
    {
        std::shared_ptr<TestFilter> filter(new TestFilter());
        // The lambda captures the arguments and the filter by reference, so it has to finish
        // before this call returns. On failure the half-built filter is released and the caller
        // gets an empty pointer.
        if (!glgraph::GlGraphContext::InitOnRenderThread(
                [&] { return filter->InitWithShaderString(vertex, fragment, inputs); }))
            return {};
        return filter;
    }
    bool DoRender(bool update_sinks) override
    {
        // Counts attempts, including those for which the base DoRender returns false.
        ++draws;
        return Filter::DoRender(update_sinks);
    }
    int draws = 0;
};

// Every case needs the graph's context on the test command's X server.
class GlTest : public testing::Test {
protected:
    void SetUp() override
    {
        glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->IsUsable()) << "no GL context (is the X server running?)";
    }
};

inline std::vector<uint8_t> randomRgba(int width, int height, unsigned seed)
{
    // A fixed seed makes the pixels repeatable from run to run. The distribution uses int because
    // the standard does not allow it a byte type.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (auto &p : pixels)
        p = static_cast<uint8_t>(byte(rng));
    return pixels;
}

} // namespace gltest
