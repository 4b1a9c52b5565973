// The push rules between sources and sinks, checked with stub nodes and framebuffers that carry no
// GL objects (this executable runs without a display).
#include "gpufilter/Filter.h"
#include "gpufilter/FilterGroup.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/Sink.h"
#include "gpufilter/Source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace glgraph;

namespace {

std::shared_ptr<GlGraphFramebuffer> makeFramebuffer(int w = 4, int h = 2)
{
    return std::make_shared<GlGraphFramebuffer>(w, h, false, kDefaultTextureAttributes);
}

// A sink that records each Render with the framebuffers it held at that moment.
class RecordingSink : public Sink {
public:
    // The log is optional here. It is held as a raw pointer, so the vector must outlive the sink.
    explicit RecordingSink(int inputs = 1, std::vector<std::string> *log = nullptr,
                           std::string name = {})
        : Sink(inputs), log_(log), name_(std::move(name)) {}
    void Render() override
    {
        ++renders;
        int set = 0;
        for (const auto &entry : inputs_)
            set += entry.second.framebuffer ? 1 : 0;
        // The count has to be taken during Render, because the framebuffers are gone from the
        // slots once the push that triggered it has finished.
        setAtRender.push_back(set);
        if (log_)
            log_->push_back(name_);
    }
    int renders = 0;
    std::vector<int> setAtRender;

private:
    std::vector<std::string> *log_;
    std::string name_;
};

// A node that is both: on Render it "draws" into its own framebuffer and pushes it on.
class RelayNode : public Source, public Sink {
public:
    // The framebuffer is set at once so that DoRender has something to push. Unlike in
    // RecordingSink, the log is used without a null check and must be given.
    RelayNode(std::vector<std::string> *log, std::string name) : Sink(1), log_(log), name_(name)
    {
        SetFramebuffer(makeFramebuffer());
    }
    void Render() override
    {
        // Logging before DoRender puts a node ahead of everything it feeds, which is the order the
        // depth-first test expects.
        log_->push_back(name_);
        DoRender(true);
    }

private:
    std::vector<std::string> *log_;
    std::string name_;
};

// A filter whose GL side is never built; enough for the group's wiring rules.
class BareFilter : public Filter {
public:
    using Filter::RegisterProperty;
};

class BareGroup : public FilterGroup {
};

} // namespace

TEST(SourceSink, AddSinkReturnsTheSinkAsASourceOnlyWhenItIsOne)
{
    auto source = std::make_shared<Source>();
    std::vector<std::string> log;
    auto relay = std::make_shared<RelayNode>(&log, "relay");
    auto end = std::make_shared<RecordingSink>();

    std::shared_ptr<Source> next = source->AddSink(relay);
    // The cast matters because RelayNode has two bases: its Source part need not sit at the same
    // address as the complete object.
    EXPECT_EQ(next.get(), static_cast<Source *>(relay.get()));
    // Equal counts are expected because both pointers use one control block. A separately owned
    // pointer would keep a count of its own.
    EXPECT_EQ(next.use_count(), relay.use_count()); // shares ownership
    EXPECT_EQ(next->AddSink(end), nullptr);
    EXPECT_TRUE(relay->HasSink(end));
}

// The three calls ask for index 1, index 0 and an automatic index, yet only the first counts. The
// single entry under key 1 proves that slot 0 was not reserved on the way.
TEST(SourceSink, AddingTheSameSinkTwiceKeepsItsFirstIndexAndReservesNoSecondSlot)
{
    auto source = std::make_shared<Source>();
    auto sink = std::make_shared<RecordingSink>(2);
    source->AddSink(sink, 1);
    source->AddSink(sink, 0);
    source->AddSink(sink);
    ASSERT_EQ(source->GetSinks().size(), 1u);
    EXPECT_EQ(source->GetSinks().at(sink), 1);
    ASSERT_EQ(sink->GetInputs().size(), 1u);
    EXPECT_EQ(sink->GetInputs().begin()->first, 1);
}

TEST(SourceSink, ConnectionOrderDecidesTextureIndices)
{
    auto sink = std::make_shared<RecordingSink>(3);
    std::vector<std::shared_ptr<Source>> sources(3);
    for (auto &s : sources) {
        s = std::make_shared<Source>();
        // No index is given, so each source takes the next free one and reserves it by connecting:
        // 0, then 1, then 2.
        s->AddSink(sink);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sources[i]->GetSinks().at(sink), i);
    // Every slot is reserved: a fourth connection gets the last index again.
    EXPECT_EQ(sink->NextAvailableTextureIndex(), 2);
}

TEST(SourceSink, AThreeInputSinkRendersOnceWhenTheLastInputArrivesAndIsCleanedAfter)
{
    auto sink = std::make_shared<RecordingSink>(3);
    std::vector<std::shared_ptr<Source>> sources(3);
    for (auto &s : sources) {
        s = std::make_shared<Source>();
        s->AddSink(sink);
        s->SetFramebuffer(makeFramebuffer());
    }
    // The second frame is what proves the cleanup. Had the framebuffers of frame 1 stayed in their
    // slots, the first push of frame 2 would find all three set and render too early, making the
    // count 2 where frame - 1 is 1.
    for (int frame = 1; frame <= 2; ++frame) {
        sources[0]->DoRender(true);
        sources[1]->DoRender(true);
        EXPECT_EQ(sink->renders, frame - 1);
        sources[2]->DoRender(true);
        EXPECT_EQ(sink->renders, frame);
        EXPECT_EQ(sink->setAtRender.back(), 3);
        // Cleaning empties the slots but keeps them reserved, so the sink still waits for three
        // inputs in the next frame.
        ASSERT_EQ(sink->GetInputs().size(), 3u);
        for (const auto &entry : sink->GetInputs())
            EXPECT_FALSE(entry.second.framebuffer) << "slot " << entry.first;
    }
}

TEST(SourceSink, OneCallAtTheHeadRunsTheChainDepthFirstInSinkOrder)
{
    std::vector<std::string> log;
    auto head = std::make_shared<Source>();
    head->SetFramebuffer(makeFramebuffer());
    auto a = std::make_shared<RelayNode>(&log, "a");
    auto aEnd = std::make_shared<RecordingSink>(1, &log, "a-end");
    // AddSink returns the relay as a source, so the second call connects aEnd to the relay and not
    // to the head.
    head->AddSink(a)->AddSink(aEnd);
    head->DoRender(true);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a-end"}));
    head->DoRender(true);
    // Two more entries show that the relay and the end sink were ready again after the first run.
    EXPECT_EQ(log.size(), 4u);
}

TEST(SourceSink, DoRenderWithoutUpdatePushesNothing)
{
    auto source = std::make_shared<Source>();
    auto sink = std::make_shared<RecordingSink>();
    source->AddSink(sink);
    source->SetFramebuffer(makeFramebuffer());
    EXPECT_TRUE(source->DoRender(false));
    EXPECT_EQ(sink->renders, 0);
    // Connecting already created slot 0, so at() finds an entry. Only its framebuffer is still
    // empty.
    EXPECT_FALSE(sink->GetInputs().at(0).framebuffer);
}

TEST(SourceSink, OneInputSinkWithItsSlotTakenOffersThatIndexAgain)
{
    RecordingSink sink(1);
    EXPECT_EQ(sink.NextAvailableTextureIndex(), 0);
    // Even a null framebuffer occupies the slot. With one input the answer is 0 whether the slot
    // is free or taken, so callers cannot use it to detect a free slot.
    sink.SetInputFramebuffer(nullptr, Upright, 0);
    EXPECT_EQ(sink.NextAvailableTextureIndex(), 0);
    RecordingSink none(0);
    // A sink without inputs has no last index to offer, and the result is -1, which callers must
    // not use as a slot.
    EXPECT_EQ(none.NextAvailableTextureIndex(), -1);
}

// The reservation belongs to the sink and survives the disconnection. For a sink with several
// inputs, the abandoned slot still counts as one that has to be filled.
TEST(SourceSink, RemovingASinkLeavesItsSlotReserved)
{
    auto source = std::make_shared<Source>();
    source->SetFramebuffer(makeFramebuffer());
    auto sink = std::make_shared<RecordingSink>();
    source->AddSink(sink);
    source->RemoveSink(sink);
    EXPECT_FALSE(source->HasSink(sink));
    EXPECT_EQ(sink->GetInputs().size(), 1u);
    source->DoRender(true);
    EXPECT_EQ(sink->renders, 0);
}

// A rotation mode with the size expected from a 640 by 480 framebuffer.
struct RotationCase {
    RotationMode mode;
    int width;
    int height;
};

class RotatedSize : public testing::TestWithParam<RotationCase> {};

TEST_P(RotatedSize, SwapsForTheQuarterTurnsAndTransposes)
{
    Source source;
    // Without a framebuffer the size is 0, so it can be asked for before anything has been
    // connected.
    EXPECT_EQ(source.GetRotatedFramebufferWidth(), 0);
    source.SetFramebuffer(makeFramebuffer(640, 480), GetParam().mode);
    EXPECT_EQ(source.GetRotatedFramebufferWidth(), GetParam().width);
    EXPECT_EQ(source.GetRotatedFramebufferHeight(), GetParam().height);
}

// Unequal sides make a swap visible: RotateCcw turns 640 by 480 into 480 by 640, while Rotate180
// keeps it. The four modes that exchange the axes swap the sides and the other four do not. Test
// names use the numeric mode, such as "mode0" for a value of 0.
INSTANTIATE_TEST_SUITE_P(Modes, RotatedSize,
                         testing::Values(RotationCase{Upright, 640, 480}, RotationCase{RotateCcw, 480, 640},
                                         RotationCase{RotateCw, 480, 640}, RotationCase{FlipRows, 640, 480},
                                         RotationCase{FlipColumns, 640, 480},
                                         RotationCase{Transpose, 480, 640},
                                         RotationCase{Transverse, 480, 640},
                                         RotationCase{Rotate180, 640, 480}),
                         [](const testing::TestParamInfo<RotationCase> &info) {
                             return "mode" + std::to_string(static_cast<int>(info.param.mode));
                         });

TEST(TextureCoordinates, EveryModeSamplesTheInputWhereItsTableSays)
{
    // Output position (x, y) of each quad vertex, and the input position the mode maps it to.
    const float out[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The cases follow the numeric values of RotationMode, so reordering that enum breaks the
    // match. For mode 1, the vertex at (1, 0) maps to (1 - 0, 1), so elements 2 and 3 of the table
    // must both be 1.
    auto expected = [](int mode, float x, float y) -> std::pair<float, float> {
        switch (mode) {
        case 0: return {x, y};
        case 1: return {1 - y, x};
        case 2: return {y, 1 - x};
        case 3: return {x, 1 - y};
        case 4: return {1 - x, y};
        case 5: return {y, x};
        case 6: return {1 - y, 1 - x};
        default: return {1 - x, 1 - y};
        }
    };
    for (int mode = 0; mode < 8; ++mode) {
        // Each table holds eight floats, one pair per vertex in the order of out. Exact comparison
        // works because the values are only 0 and 1.
        const float *st = Filter::GetTextureCoordinate(static_cast<RotationMode>(mode));
        for (int v = 0; v < 4; ++v) {
            const auto want = expected(mode, out[v][0], out[v][1]);
            EXPECT_EQ(st[2 * v], want.first) << "mode " << mode << " vertex " << v;
            EXPECT_EQ(st[2 * v + 1], want.second) << "mode " << mode << " vertex " << v;
        }
    }
}

// One set of names covers the float, int and vector overloads. Once "radius" is registered as a
// float, neither an int nor a vector may reuse it, while a new name is still accepted.
TEST(FilterProperty, ANameIsTakenWhateverItsType)
{
    BareFilter filter;
    float seen = 0;
    EXPECT_TRUE(filter.RegisterProperty("radius", 1.5f, "", [&](float &v) { seen = v; }));
    EXPECT_FALSE(filter.RegisterProperty("radius", 4, "", [](int &) {}));
    EXPECT_FALSE(filter.RegisterProperty("radius", std::vector<float>{}, "", [](std::vector<float> &) {}));
    EXPECT_TRUE(filter.RegisterProperty("points", std::vector<float>{1, 2}, "c", [](std::vector<float> &) {}));
}

// With no filter there is nothing to attach the sink to. The refusal must also leave the sink
// untouched, because a reserved slot would keep it waiting for an input that does not come.
TEST(FilterGroupWiring, WithoutATerminalFilterAddSinkConnectsNothing)
{
    auto group = std::make_shared<BareGroup>();
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(group->AddSink(sink), nullptr);
    EXPECT_FALSE(group->HasSink(sink));
    EXPECT_TRUE(sink->GetInputs().empty());
    EXPECT_TRUE(group->GetSinks().empty());
}

TEST(FilterGroupWiring, TerminalFilterIsTheEndOfTheFirstSinkChainAndTakesTheGroupsSinks)
{
    auto group = std::make_shared<BareGroup>();
    auto first = std::make_shared<BareFilter>();
    auto middle = std::make_shared<BareFilter>();
    auto last = std::make_shared<BareFilter>();
    first->AddSink(middle)->AddSink(last);
    // Only the head of the chain is added. The group finds last by following sinks, so middle and
    // last do not become members.
    group->AddFilter(first);
    EXPECT_EQ(group->GetTerminalFilter(), last);
    // Adding a member again is ignored, which keeps the filter count at 1.
    group->AddFilter(first);
    EXPECT_EQ(group->GetFilters().size(), 1u);

    auto sink = std::make_shared<RecordingSink>();
    // The null result does not mean failure here: the sink is connected but is no source, so there
    // is nothing to chain on.
    EXPECT_EQ(group->AddSink(sink), nullptr);
    EXPECT_TRUE(last->HasSink(sink));
    EXPECT_TRUE(group->HasSink(sink));
    // The chain walk stops at a sink that is not a filter.
    EXPECT_EQ(FilterGroup::PredictTerminalFilter(last), last);

    // The group's input reaches every member at the caller's index; the group is always ready.
    auto other = std::make_shared<BareFilter>();
    group->AddFilter(other);
    // The filter added most recently decides the terminal filter, even though the earlier chain is
    // still connected.
    EXPECT_EQ(group->GetTerminalFilter(), other);
    auto fb = makeFramebuffer();
    group->SetInputFramebuffer(fb, Upright, 0);
    EXPECT_EQ(first->GetInputs().at(0).framebuffer, fb);
    EXPECT_EQ(other->GetInputs().at(0).framebuffer, fb);
    // The group passes the framebuffer on without storing it, so its own input map stays empty and
    // its readiness cannot depend on that map.
    EXPECT_TRUE(group->GetInputs().empty());
    EXPECT_TRUE(group->IsReady());
    EXPECT_EQ(group->GetFramebuffer(), nullptr);
}
