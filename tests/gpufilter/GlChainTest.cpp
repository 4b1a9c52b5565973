// The graph on a real GL context (Mesa under Xvfb): raw pixels through filters and back.
#include "GlTestSupport.h"

#include "gpufilter/FilterGroup.h"
#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceRawData.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace glgraph;
using gltest::TestFilter;

namespace {

GlGraphContext *context()
{
    GlGraphContext *c = GlGraphContext::GetInstance();
    return c;
}

// One straight line of nodes: source, first, second, sink. A member is empty when its Create
// failed.
struct Chain {
    std::shared_ptr<SourceRawData> source;
    std::shared_ptr<TestFilter> first;
    std::shared_ptr<TestFilter> second;
    std::shared_ptr<SinkRawData> sink;
};

// Builds the nodes first and links them in one render-thread task. The calls work from that thread
// too, which RoundTrip relies on.
Chain makePassThroughChain()
{
    Chain chain;
    chain.source = SourceRawData::Create();
    chain.first = TestFilter::Create(gltest::passThroughFragment());
    chain.second = TestFilter::Create(gltest::passThroughFragment());
    chain.sink = SinkRawData::Create();
    // Linking calls through each pointer, so an incomplete chain is returned unlinked and the
    // caller's check reports it. The task may capture the local chain by reference because
    // SyncRunWithContext waits for it to finish.
    if (chain.source && chain.first && chain.second && chain.sink)
        context()->SyncRunWithContext([&] {
            // AddSink hands back the node just added, so the line reads in the order the pixels
            // travel.
            chain.source->AddSink(chain.first)->AddSink(chain.second)->AddSink(chain.sink);
        });
    return chain;
}

// Runs one frame and returns the read-back, or an empty vector when the size is wrong.
std::vector<uint8_t> roundTrip(Chain &chain, const std::vector<uint8_t> &pixels, int width,
                               int height, int widthArgument = -1)
{
    // A negative widthArgument means that the true width is passed. The stride is always the true
    // one, width * 4, so a test can make the two disagree.
    chain.source->ProcessData(pixels.data(), widthArgument < 0 ? width : widthArgument, height,
                              width * 4, GLGRAPH_FRAME_TYPE_RGBA);
    const uint8_t *out = chain.sink->GetRgbaBuffer();
    if (!out || chain.sink->GetWidth() != width || chain.sink->GetHeight() != height)
        return {};
    // The buffer belongs to the sink, and a chain may be gone before its pixels are compared, as
    // in RoundTrip, so the bytes are copied out.
    return std::vector<uint8_t>(out, out + static_cast<size_t>(width) * height * 4);
}

class GlChain : public gltest::GlTest {};

} // namespace

// The parameter tells whether the chain is built and driven from inside a render-thread task
// (true) or from the test's own thread (false).
class RoundTrip : public gltest::GlTest, public testing::WithParamInterface<bool> {};

TEST_P(RoundTrip, PassThroughChainReturnsEveryByteFirstRowFirst)
{
    const bool fromRenderThread = GetParam();
    const int w = 640;
    const int h = 480;
    const auto pixels = gltest::randomRgba(w, h, 7);
    std::vector<uint8_t> result;
    // A failed ASSERT leaves only this lambda. The result then stays empty and the size check
    // after the call fails the test.
    auto run = [&] {
        Chain chain = makePassThroughChain();
        ASSERT_TRUE(chain.sink);
        // Both filters are made from the same shader text and still must not share one GL program.
        EXPECT_NE(chain.first->GetGlProgram()->GetProgram(), chain.second->GetGlProgram()->GetProgram());
        result = roundTrip(chain, pixels, w, h);
    };
    // The beauty backend builds and drives its chain from inside render-thread tasks.
    if (fromRenderThread)
        context()->SyncRunWithContext(run);
    else
        run();
    // Has to come before memcmp, which would read past an empty result.
    ASSERT_EQ(result.size(), pixels.size());
    EXPECT_EQ(std::memcmp(result.data(), pixels.data(), pixels.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, RoundTrip, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             // The returned text becomes part of the test name, so it has to be
                             // unique and free of spaces.
                             return info.param ? std::string("fromRenderThread")
                                               : std::string("fromAnotherThread");
                         });

// Frame sizes pushed one after another through a single chain; name becomes the test's suffix.
struct SizeSequence {
    const char *name;
    std::vector<std::pair<int, int>> frames;
};

class FrameSizes : public gltest::GlTest, public testing::WithParamInterface<SizeSequence> {};

TEST_P(FrameSizes, EveryFrameComesBackExactAndFramebuffersFollowTheSize)
{
    Chain chain = makePassThroughChain();
    ASSERT_TRUE(chain.sink);
    // Holding the last framebuffer keeps it alive, so a new one cannot land at the same address
    // and pass for the old one in the pointer comparison.
    std::shared_ptr<GlGraphFramebuffer> previous;
    std::pair<int, int> previousSize{0, 0};
    unsigned seed = 1;
    for (const auto &[w, h] : GetParam().frames) {
        // A new seed for each frame, so a stale picture of the same size cannot pass as the
        // current one.
        const auto pixels = gltest::randomRgba(w, h, seed++);
        const auto result = roundTrip(chain, pixels, w, h);
        ASSERT_EQ(result.size(), pixels.size()) << w << "x" << h;
        EXPECT_EQ(result, pixels) << w << "x" << h;
        // A filter keeps its output while the size holds and takes a new one when it changes.
        std::shared_ptr<GlGraphFramebuffer> now;
        context()->SyncRunWithContext([&] { now = chain.first->GetFramebuffer(); });
        ASSERT_TRUE(now);
        EXPECT_EQ(now->GetWidth(), w);
        EXPECT_EQ(now->GetHeight(), h);
        if (previous) {
            // The same object exactly when the size is unchanged. In GrowAndShrink the second 640
            // x 480 frame keeps the framebuffer, 1280 x 720 brings another, and the return to 640
            // x 480 changes it again, because only the frame directly before counts.
            EXPECT_EQ(now == previous, previousSize == std::make_pair(w, h));
        }
        previous = now;
        previousSize = {w, h};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FrameSizes,
    testing::Values(SizeSequence{"OnePixel", {{1, 1}, {1, 1}}},
                    SizeSequence{"OddWidths", {{3, 5}, {641, 481}}},
                    SizeSequence{"GrowAndShrink", {{640, 480}, {640, 480}, {1280, 720}, {640, 480}}}),
    [](const testing::TestParamInfo<SizeSequence> &info) { return std::string(info.param.name); });

// A region travels alone: it lands in its place, only it is drawn (the rest of each framebuffer
// keeps the frame before), and a region read-back returns exactly its rows, first row first.
TEST_F(GlChain, ARegionIsUploadedDrawnAndReadBackInItsPlace)
{
    Chain chain = makePassThroughChain();
    ASSERT_TRUE(chain.sink);
    const int w = 97, h = 61;
    const auto whole = gltest::randomRgba(w, h, 11);
    ASSERT_EQ(roundTrip(chain, whole, w, h), whole);

    // Uploaded: 40 x 29 at (13, 7); drawn: 20 x 9 at (20, 12) inside it.
    const FrameRect upload{13, 7, 40, 29};
    // Lies inside the upload on all sides: columns 20 to 39 within 13 to 52, rows 12 to 20 within
    // 7 to 35. The margin is uploaded but not drawn, which lets the test tell the two apart.
    const FrameRect draw{20, 12, 20, 9};
    const auto region = gltest::randomRgba(upload.width, upload.height, 12);
    chain.source->ProcessRegion(region.data(), w, h, upload, {draw});
    // Takes frame coordinates and finds the pixel in the smaller upload buffer: (20, 12) is column
    // 7 of row 5, so byte (5 * 40 + 7) * 4 = 828.
    auto regionPixel = [&](int x, int y) { return &region[(size_t(y - upload.y) * upload.width + (x - upload.x)) * 4]; };
    // A region comes back tightly packed, so its rows are 20 * 4 = 80 bytes apart and not the
    // frame's 97 * 4.
    const uint8_t *back = chain.sink->GetRgbaRegions({draw});
    ASSERT_NE(back, nullptr);
    for (int row = 0; row < draw.height; ++row)
        EXPECT_EQ(std::memcmp(back + size_t(row) * draw.width * 4, regionPixel(draw.x, draw.y + row), size_t(draw.width) * 4), 0)
            << "row " << row;

    const uint8_t *all = chain.sink->GetRgbaBuffer();
    ASSERT_NE(all, nullptr);
    // The old frame with only the drawn rectangle replaced. The uploaded margin around it must
    // still show the old pixels.
    std::vector<uint8_t> expected = whole;
    for (int row = 0; row < draw.height; ++row)
        std::memcpy(&expected[(size_t(draw.y + row) * w + draw.x) * 4], regionPixel(draw.x, draw.y + row),
                    size_t(draw.width) * 4);
    EXPECT_EQ(std::memcmp(all, expected.data(), expected.size()), 0);

    // A drawing rectangle outside the upload is refused, and nothing is drawn.
    chain.source->ProcessRegion(region.data(), w, h, upload, {FrameRect{10, 7, 20, 9}});
    // The refused rectangle starts at column 10, left of the upload's first column 13. The buffer
    // is fetched again so that the comparison sees the state after that push.
    all = chain.sink->GetRgbaBuffer();
    EXPECT_EQ(std::memcmp(all, expected.data(), expected.size()), 0);

    // Rectangles outside the frame are refused.
    EXPECT_EQ(chain.sink->GetRgbaRegions({FrameRect{w - 3, 0, 4, 1}}), nullptr);
    // The rectangle before this one ends one column too far, 94 + 4 = 98 in a frame 97 wide; this
    // one starts one column too early.
    EXPECT_EQ(chain.sink->GetRgbaRegions({FrameRect{-1, 0, 4, 1}}), nullptr);
}

// Several drawing rectangles over one upload: each is drawn through the whole chain and read
// back in turn, what lies between them keeps the frame before, and one rectangle outside the
// upload stops the whole push.
TEST_F(GlChain, SeveralRectanglesAreDrawnOverOneUploadAndReadBackInTurn)
{
    Chain chain = makePassThroughChain();
    ASSERT_TRUE(chain.sink);
    const int w = 90, h = 70;
    const auto whole = gltest::randomRgba(w, h, 21);
    ASSERT_EQ(roundTrip(chain, whole, w, h), whole);

    const FrameRect upload{5, 4, 60, 50};
    // Different widths and heights, so a mix-up of row lengths shows. The first two touch, as rows
    // 6 to 13 are followed by row 14, and the third stands apart.
    const std::vector<FrameRect> draws{{10, 6, 30, 8}, {8, 14, 50, 3}, {30, 40, 7, 12}};
    const auto region = gltest::randomRgba(upload.width, upload.height, 22);
    auto regionPixel = [&](int x, int y) { return &region[(size_t(y - upload.y) * upload.width + (x - upload.x)) * 4]; };
    chain.source->ProcessRegion(region.data(), w, h, upload, draws);

    // The rectangles are packed one behind another in the order asked for: the first takes 30 * 8
    // * 4 = 960 bytes, so the second starts at byte 960.
    const uint8_t *back = chain.sink->GetRgbaRegions(draws);
    ASSERT_NE(back, nullptr);
    for (const FrameRect &r : draws) {
        // The pointer moves by the current rectangle's own row length and runs on into the next
        // rectangle, so it must not be reset between them.
        for (int row = 0; row < r.height; ++row, back += size_t(r.width) * 4)
            EXPECT_EQ(std::memcmp(back, regionPixel(r.x, r.y + row), size_t(r.width) * 4), 0)
                << "rectangle at " << r.x << "," << r.y << " row " << row;
    }
    // Built from the frame before, so the gaps between the rectangles are checked as well as the
    // rectangles.
    std::vector<uint8_t> expected = whole;
    for (const FrameRect &r : draws) {
        for (int row = 0; row < r.height; ++row)
            std::memcpy(&expected[(size_t(r.y + row) * w + r.x) * 4], regionPixel(r.x, r.y + row), size_t(r.width) * 4);
    }
    const uint8_t *all = chain.sink->GetRgbaBuffer();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::memcmp(all, expected.data(), expected.size()), 0);

    // New pixels, so that drawing even the valid rectangle of the refused push would change the
    // picture.
    const auto other = gltest::randomRgba(upload.width, upload.height, 23);
    // The second rectangle ends at column 68, past the upload's end at 65. The first one is valid
    // and must still not be drawn.
    chain.source->ProcessRegion(other.data(), w, h, upload, {draws[0], FrameRect{60, 10, 8, 4}});
    all = chain.sink->GetRgbaBuffer();
    EXPECT_EQ(std::memcmp(all, expected.data(), expected.size()), 0) << "a refused push drew";
    // Reading back follows the same rule: one rectangle outside the frame voids the whole request.
    EXPECT_EQ(chain.sink->GetRgbaRegions({draws[0], FrameRect{w - 3, 0, 4, 1}}), nullptr);
}

TEST_F(GlChain, TheWidthArgumentIsIgnoredInFavourOfTheStride)
{
    Chain chain = makePassThroughChain();
    ASSERT_TRUE(chain.sink);
    const auto pixels = gltest::randomRgba(640, 4, 3);
    // Passes a width of 100 with a stride of 2560 bytes. The frame has to come out 2560 / 4 = 640
    // wide, or roundTrip returns an empty vector.
    const auto result = roundTrip(chain, pixels, 640, 4, 100);
    EXPECT_EQ(result, pixels);
}

TEST_F(GlChain, ANonRgbaFrameTypeRedrawsThePreviousUpload)
{
    Chain chain = makePassThroughChain();
    ASSERT_TRUE(chain.sink);
    const auto first = gltest::randomRgba(32, 16, 1);
    const auto second = gltest::randomRgba(32, 16, 2);
    ASSERT_EQ(roundTrip(chain, first, 32, 16), first);
    // Same size as the first frame, so only the type differs. None of the second buffer's pixels
    // may reach the output.
    chain.source->ProcessData(second.data(), 32, 16, 32 * 4, static_cast<GLGRAPH_FRAME_TYPE>(1));
    const uint8_t *out = chain.sink->GetRgbaBuffer();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, first.data(), first.size()), 0);
}

TEST_F(GlChain, TheSinkHasNoBufferBeforeItsFirstFrame)
{
    // Never linked and never fed: a caller has to expect a null buffer and a size of 0 x 0, as
    // roundTrip does.
    auto sink = SinkRawData::Create();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->GetRgbaBuffer(), nullptr);
    EXPECT_EQ(sink->GetWidth(), 0);
    EXPECT_EQ(sink->GetHeight(), 0);
}

TEST_F(GlChain, FramebufferScaleHalvesTheOutputTruncating)
{
    auto source = SourceRawData::Create();
    auto half = TestFilter::Create(gltest::passThroughFragment());
    auto sink = SinkRawData::Create();
    ASSERT_TRUE(source && half && sink);
    context()->SyncRunWithContext([&] {
        // Set before the first frame, on the render thread along with the linking.
        half->SetFramebufferScale(0.5f);
        source->AddSink(half)->AddSink(sink);
    });
    const auto pixels = gltest::randomRgba(641, 481, 5);
    source->ProcessData(pixels.data(), 641, 481, 641 * 4, GLGRAPH_FRAME_TYPE_RGBA);
    ASSERT_NE(sink->GetRgbaBuffer(), nullptr);
    // 641 * 0.5 = 320.5 and 481 * 0.5 = 240.5; both are cut down, not rounded up.
    EXPECT_EQ(sink->GetWidth(), 320);
    EXPECT_EQ(sink->GetHeight(), 240);
}

TEST_F(GlChain, ASecondInputIsBoundToUnitOneWithItsNumberedSamplerAndCoordinates)
{
    // Red and green from input 0, blue and alpha from input 1.
    const char *fragment =
        "varying vec2 textureCoordinate;\n"
        "varying vec2 textureCoordinate1;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform sampler2D inputImageTexture1;\n"
        "void main()\n"
        "{\n"
        "    vec4 a = texture2D(inputImageTexture, textureCoordinate);\n"
        "    vec4 b = texture2D(inputImageTexture1, textureCoordinate1);\n"
        "    gl_FragColor = vec4(a.r, a.g, b.b, b.a);\n"
        "}\n";
    auto left = SourceRawData::Create();
    auto right = SourceRawData::Create();
    // The 2 is the number of inputs the filter waits for before it draws.
    auto mix = TestFilter::Create(fragment, 2);
    auto sink = SinkRawData::Create();
    ASSERT_TRUE(left && right && mix && sink);
    context()->SyncRunWithContext([&] {
        // No index is given, so the order of linking decides: left becomes input 0 and right input
        // 1. Swapping the two lines would swap the channels in the result.
        left->AddSink(mix);
        right->AddSink(mix);
        mix->AddSink(sink);
    });
    const int w = 37;
    const int h = 23;
    const auto a = gltest::randomRgba(w, h, 11);
    const auto b = gltest::randomRgba(w, h, 12);
    left->ProcessData(a.data(), w, h, w * 4, GLGRAPH_FRAME_TYPE_RGBA);
    // The first push only fills input 0. The draw happens during the second push, which completes
    // the set.
    EXPECT_EQ(mix->draws, 0) << "a two-input filter must wait for its second input";
    right->ProcessData(b.data(), w, h, w * 4, GLGRAPH_FRAME_TYPE_RGBA);
    EXPECT_EQ(mix->draws, 1);
    const uint8_t *out = sink->GetRgbaBuffer();
    ASSERT_NE(out, nullptr);
    size_t wrong = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        // Adds at most 1 per pixel, however many channels are off, so a broken frame gives one
        // count and not thousands of failure messages.
        wrong += out[i] != a[i] || out[i + 1] != a[i + 1] || out[i + 2] != b[i + 2] ||
                 out[i + 3] != b[i + 3];
    }
    EXPECT_EQ(wrong, 0u);
}

namespace {

// Member `invert` takes the group input; member `combine` takes the group input at 0 and the
// inverted image at 1 and is the terminal filter.
class InvertAndCombineGroup : public FilterGroup {
public:
    // The constructor does no GL work; Init builds the members on the render thread. When Init
    // returns false the half-built group is dropped and the caller gets an empty pointer.
    static std::shared_ptr<InvertAndCombineGroup> Create(bool combineFirst)
    {
        std::shared_ptr<InvertAndCombineGroup> group(new InvertAndCombineGroup());
        if (!GlGraphContext::InitOnRenderThread([&] { return group->Init(combineFirst); }))
            return {};
        return group;
    }
    std::shared_ptr<TestFilter> invert;
    std::shared_ptr<TestFilter> combine;

private:
    bool Init(bool combineFirst)
    {
        // The base is set up before any member is added to it.
        FilterGroup::Init();
        invert = TestFilter::Create("varying vec2 textureCoordinate;\n"
                                    "uniform sampler2D inputImageTexture;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
                                    "    gl_FragColor = vec4(1.0 - c.rgb, c.a);\n"
                                    "}\n");
        // Red and blue come from the group input, green from the inverted image and alpha is fixed
        // at 1. Swapped inputs would therefore change all three colours.
        combine = TestFilter::Create("varying vec2 textureCoordinate;\n"
                                     "varying vec2 textureCoordinate1;\n"
                                     "uniform sampler2D inputImageTexture;\n"
                                     "uniform sampler2D inputImageTexture1;\n"
                                     "void main()\n"
                                     "{\n"
                                     "    vec4 a = texture2D(inputImageTexture, textureCoordinate);\n"
                                     "    vec4 b = texture2D(inputImageTexture1, textureCoordinate1);\n"
                                     "    gl_FragColor = vec4(a.r, b.g, a.b, 1.0);\n"
                                     "}\n",
                                     2);
        // Checked before linking, which calls through both pointers.
        if (!invert || !combine)
            return false;
        // The inverted image is pinned to input 1, which leaves input 0 for the group's own input
        // whatever order the members are added in.
        invert->AddSink(combine, 1);
        if (combineFirst) {
            AddFilter(combine);
            AddFilter(invert);
        } else {
            AddFilter(invert);
            AddFilter(combine);
        }
        // Sinks added to the group are attached to this member, as the HasSink check in the test
        // below shows.
        SetTerminalFilter(combine);
        return true;
    }
};

} // namespace

class GroupOrder : public gltest::GlTest, public testing::WithParamInterface<bool> {};

TEST_P(GroupOrder, EachMemberDrawsOncePerFrameAndTheTerminalFeedsTheGroupsSinks)
{
    auto source = SourceRawData::Create();
    auto group = InvertAndCombineGroup::Create(GetParam());
    auto sink = SinkRawData::Create();
    ASSERT_TRUE(source && group && sink);
    // Adding the group as a sink returns the group, so the second AddSink acts on it and is passed
    // on to the terminal filter.
    context()->SyncRunWithContext([&] { source->AddSink(group)->AddSink(sink); });
    EXPECT_TRUE(group->combine->HasSink(sink));

    const int w = 16;
    const int h = 8;
    // Several frames, because a filter with two inputs has to start waiting afresh after each
    // draw. Left-over state would show as a missing or extra draw from the second frame on.
    for (int frame = 1; frame <= 3; ++frame) {
        const auto pixels = gltest::randomRgba(w, h, 20 + frame);
        source->ProcessData(pixels.data(), w, h, w * 4, GLGRAPH_FRAME_TYPE_RGBA);
        // draws counts from creation, so one draw per frame makes it equal to the frame number.
        EXPECT_EQ(group->invert->draws, frame);
        EXPECT_EQ(group->combine->draws, frame);
        const uint8_t *out = sink->GetRgbaBuffer();
        ASSERT_NE(out, nullptr);
        size_t wrong = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            // Green has passed through invert: 200 in the input has to come out as 55. Alpha is
            // 255 whatever the input held.
            wrong += out[i] != pixels[i] || out[i + 1] != 255 - pixels[i + 1] ||
                     out[i + 2] != pixels[i + 2] || out[i + 3] != 255;
        }
        EXPECT_EQ(wrong, 0u) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(MemberOrders, GroupOrder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("combineAddedFirst")
                                               : std::string("invertAddedFirst");
                         });

TEST_F(GlChain, AReleasedFramebufferIsDeletedOnceAndItsNamesNeverHitALaterOne)
{
    std::shared_ptr<GlGraphFramebuffer> first;
    std::shared_ptr<GlGraphFramebuffer> second;
    FramebufferFactory *factory = context()->GetFramebufferFactory();
    context()->SyncRunWithContext([&] {
        // Both have the same size and attributes and are alive together, so the factory must give
        // two objects with two textures.
        first = factory->CreateFramebuffer(8, 8, false, kDefaultTextureAttributes);
        second = factory->CreateFramebuffer(8, 8, false, kDefaultTextureAttributes);
    });
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_NE(first->GetTexture(), second->GetTexture());
    // The names are kept as plain numbers, since the object that knows them is about to go.
    const GLuint texture = first->GetTexture();
    const GLuint fbo = first->GetFramebuffer();

    // The last owner lets go on this (foreign) thread; the deletion happens on the render thread.
    first.reset();
    bool gone = false;
    std::shared_ptr<GlGraphFramebuffer> reuse;
    // glIsTexture and glIsFramebuffer need the current context, so the check runs as a
    // render-thread task. Coming after the release, it must find the deletion already done.
    context()->SyncRunWithContext([&] {
        gone = !glIsTexture(texture) && !glIsFramebuffer(fbo);
        // GL hands the freed names out again: a second deletion of the old framebuffer would now
        // destroy this one.
        reuse = factory->CreateFramebuffer(8, 8, false, kDefaultTextureAttributes);
    });
    EXPECT_TRUE(gone);
    ASSERT_TRUE(reuse);
    // The second framebuffer is let go on yet another thread. The join makes sure the release is
    // over before the next check.
    std::thread([&] { second.reset(); }).join();
    bool reuseAlive = false;
    // The deletion of second must take only its own names, and that of first must not run again:
    // either mistake could destroy reuse.
    context()->SyncRunWithContext([&] {
        reuseAlive = glIsTexture(reuse->GetTexture()) && glIsFramebuffer(reuse->GetFramebuffer());
    });
    EXPECT_TRUE(reuseAlive);

    std::shared_ptr<GlGraphFramebuffer> textureOnly;
    context()->SyncRunWithContext(
        [&] { textureOnly = factory->CreateFramebuffer(1, 1, true, kDefaultTextureAttributes); });
    ASSERT_TRUE(textureOnly);
    // With the third argument true only a texture is made. The framebuffer name is then kNoName,
    // so callers should ask HasFramebuffer before binding.
    EXPECT_FALSE(textureOnly->HasFramebuffer());
    EXPECT_EQ(textureOnly->GetFramebuffer(), GlGraphFramebuffer::kNoName);
    // Here the last owner lets go on the render thread itself, the remaining way a framebuffer can
    // be released.
    context()->SyncRunWithContext([&] { reuse.reset(); });

    // Asked for off the render thread, the factory still generates it where the context is.
    auto offThread = factory->CreateFramebuffer(4, 4, false, kDefaultTextureAttributes);
    ASSERT_TRUE(offThread);
    bool complete = false;
    // GL reports completeness for the framebuffer bound at that moment, so it is activated first
    // and released again after the query.
    context()->SyncRunWithContext([&] {
        offThread->Activate();
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        offThread->Deactivate();
    });
    EXPECT_TRUE(complete);
}

namespace {

// A filter whose initialisation always throws. InitOnRenderThread has to turn the exception into
// false, so Create returns an empty pointer and nothing is thrown at the caller.
class ThrowingFilter : public Filter {
public:
    static std::shared_ptr<ThrowingFilter> Create()
    {
        std::shared_ptr<ThrowingFilter> filter(new ThrowingFilter());
        // The return type is spelled out because a lambda that only throws would otherwise be
        // deduced as returning void.
        if (!GlGraphContext::InitOnRenderThread([&]() -> bool { throw std::runtime_error("init broke"); }))
            return {};
        return filter;
    }
};

} // namespace

TEST_F(GlChain, AnInitThatThrowsMakesCreateEmptyAndIsLoggedWhereverCreateRuns)
{
    // The log goes to stdout, so the capture has to start before the first Create and cover both.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrowingFilter::Create(), nullptr);
    std::shared_ptr<ThrowingFilter> inline_;
    bool noThrow = true;
    // The second Create already runs on the render thread, where the initialiser has no other
    // thread to be passed to. The exception must be caught there as well and must not unwind
    // through the task.
    context()->SyncRunWithContext([&] {
        try {
            inline_ = ThrowingFilter::Create();
        } catch (...) {
            noThrow = false;
        }
    });
    // Ends the capture, so failure messages from the checks below reach the real output again.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(noThrow);
    EXPECT_EQ(inline_, nullptr);
    size_t lines = 0;
    // Counts the error prefixes; searching on from at + 1 finds the next one without matching the
    // same place twice.
    for (size_t at = out.find("[GlGraph][ERROR  ] "); at != std::string::npos;
         at = out.find("[GlGraph][ERROR  ] ", at + 1)) {
        ++lines;
    }
    // One line for each failed Create, the one from the test's thread and the one from the render
    // thread.
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("init broke"), std::string::npos) << out;
    // The render thread carries on.
    EXPECT_TRUE(SinkRawData::Create());
}
