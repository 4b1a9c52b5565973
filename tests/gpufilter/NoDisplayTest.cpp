// Without a display the graph's context cannot be made: start-up is logged, every Create fails
// and nothing calls into OpenGL, so callers can pass their frames through.
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceImage.h"
#include "gpufilter/SourceRawData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace glgraph;

TEST(NoDisplay, StartUpIsLoggedInOrderAndTheContextIsUnusable)
{
    ASSERT_TRUE(std::getenv("DISPLAY") == nullptr || std::string(std::getenv("DISPLAY")).empty());
    // The capture starts ahead of GetInstance because the expected lines are written while the
    // instance is being made.
    testing::internal::CaptureStdout();
    GlGraphContext *context = GlGraphContext::GetInstance();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(GlGraphContext::GetInstance(), context);
    EXPECT_FALSE(context->IsUsable());
    EXPECT_EQ(context->GetGLContext(), nullptr);

    // The GLFW entry is just a prefix without a newline, since the library's own message text
    // follows it.
    const std::vector<std::string> lines = {
        "[GlGraph][ DEBUG ] Creating GlGraphContext\n",
        "[GlGraph][ INFO  ] Initializing GlGraphContext\n",
        "[GlGraph][ DEBUG ] Creating Windows/Linux OpenGL context\n",
        "[GlGraph][ERROR  ] GLFW error: ",
        "[GlGraph][ERROR  ] Failed to initialize GLFW\n",
    };
    size_t at = 0;
    for (const auto &line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << out;
        // The next search starts behind this match, which enforces the order but lets other lines
        // stand in between.
        at = found + line.size();
    }
    EXPECT_EQ(out.find("created successfully"), std::string::npos);
}

TEST(NoDisplay, EveryCreateIsEmptyAndTasksStillRun)
{
    GlGraphContext *context = GlGraphContext::GetInstance();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(SourceRawData::Create(), nullptr);
    EXPECT_EQ(SinkRawData::Create(), nullptr);
    // A well-formed 1x1 image with four channels, so the null result comes from the unusable
    // context and not from bad input.
    const unsigned char pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(SourceImage::CreateFromBuffer(1, 1, 4, pixel), nullptr);
    // The initialiser itself would succeed, yet the result is false.
    EXPECT_FALSE(GlGraphContext::InitOnRenderThread([] { return true; }));

    // Framebuffers made anyway hold no GL names and go away without GL calls.
    {
        // The inner scope ends the framebuffer's life here, so its destructor runs within this
        // case.
        GlGraphFramebuffer framebuffer(8, 8, false, kDefaultTextureAttributes);
        EXPECT_EQ(framebuffer.GetTexture(), GlGraphFramebuffer::kNoName);
        EXPECT_EQ(framebuffer.GetFramebuffer(), GlGraphFramebuffer::kNoName);
    }
    bool ran = false;
    // The flag is captured by reference and read straight afterwards, so the task must have
    // finished when the call returns.
    context->SyncRunWithContext([&] { ran = true; });
    EXPECT_TRUE(ran);
}
