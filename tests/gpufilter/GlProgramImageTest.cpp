// Shader programs and the image source on a real GL context.
#include "GlTestSupport.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"
#include "gpufilter/SourceImage.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace glgraph;
using gltest::TestFilter;

namespace {

GlGraphContext *context()
{
    return GlGraphContext::GetInstance();
}

class GlProgram : public gltest::GlTest {};

// Splits text at each newline. A closing newline adds no empty last element: for "x\n" the find
// returns 1, "x" is stored, and at becomes 2, which ends the loop. A size of 1 therefore means
// exactly one printed line, while a blank line in the middle would still count.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

// One parameter of the suite below: shader sources that must fail, and the text the error line
// must carry straight after its "[GlGraph][ERROR  ] " tag.
struct BrokenShader {
    const char *name;
    std::string vertex;
    std::string fragment;
    const char *linePrefix;
};

// Built during static initialization, before a fixture's SetUp has checked for a GL context, so
// the call must not depend on one.
const std::string kVertexOk = TestFilter::GetVertexShaderString(1);

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrokenShader. Without it, a failure would dump the struct's raw bytes.
void PrintTo(const BrokenShader &shader, std::ostream *os)
{
    *os << shader.name;
}

} // namespace

// WithParamInterface is used instead of TestWithParam because GlTest already derives from
// testing::Test, and a second Test base would make the fixture ambiguous.
class BrokenShaders : public gltest::GlTest, public testing::WithParamInterface<BrokenShader> {};

TEST_P(BrokenShaders, GiveExactlyOneErrorLineAndAnEmptyCreate)
{
    const BrokenShader &c = GetParam();
    testing::internal::CaptureStdout();
    auto filter = TestFilter::CreateWithShaders(c.vertex, c.fragment, 1);
    // Capturing ends before the first check, since GoogleTest reports failures on stdout too and
    // they would otherwise land in the captured text.
    const auto out = lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(filter, nullptr);
    ASSERT_EQ(out.size(), 1u) << testing::PrintToString(out);
    // An rfind limited to position 0 returns 0 only if the line starts with the whole prefix.
    EXPECT_EQ(out[0].rfind(std::string("[GlGraph][ERROR  ] ") + c.linePrefix, 0), 0u) << out[0];
    // The wording of a compile or link log depends on the driver, so only its length is checked: 1
    // to 255 characters must follow the prefix.
    EXPECT_GT(out[0].size(), std::string("[GlGraph][ERROR  ] ").size() + std::strlen(c.linePrefix));
    EXPECT_LE(out[0].size(), std::string("[GlGraph][ERROR  ] ").size() + std::strlen(c.linePrefix) + 255);
}

// The vertex case lacks a semicolon and the fragment case has a dangling plus sign. Each is paired
// with a valid other stage, so the prefix shows which step failed. The names become part of the
// test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stages, BrokenShaders,
    testing::Values(
        BrokenShader{"Vertex", "attribute vec4 position;\nvoid main() { gl_Position = position }\n",
                     gltest::passThroughFragment(),
                     "GL ERROR GlGraphProgram::InitWithShaderString vertex shader "},
        BrokenShader{"Fragment", kVertexOk, "void main() { gl_FragColor = vec4(1.0) + ; }\n",
                     "GL ERROR GlGraphProgram::InitWithShaderString frag shader "},
        // Both stages compile; the fragment stage reads a varying the vertex stage never writes.
        BrokenShader{"Link", kVertexOk,
                     "varying vec2 elsewhere;\nvoid main() { gl_FragColor = vec4(elsewhere, 0.0, 1.0); }\n",
                     "GL ERROR GlGraphProgram::InitWithShaderString link "}),
    [](const testing::TestParamInfo<BrokenShader> &info) { return std::string(info.param.name); });

TEST_F(GlProgram, UniformsByNameActivateTheProgramAndUnknownNamesRaiseNoError)
{
    auto a = TestFilter::Create(gltest::passThroughFragment());
    auto b = TestFilter::Create(gltest::passThroughFragment());
    ASSERT_TRUE(a && b);
    GlGraphProgram *pa = a->GetGlProgram();
    GlGraphProgram *pb = b->GetGlProgram();
    GLenum error = GL_NO_ERROR;
    GlGraphProgram *activeAfter = nullptr;
    GLint bound = 0;
    context()->SyncRunWithContext([&] {
        // glGetError hands out one recorded error per call, so the loop drains what earlier work
        // left behind. Otherwise a stale error would be blamed on the calls below.
        while (glGetError() != GL_NO_ERROR) {
        }
        // Setting a uniform on pa first and on pb last makes the later checks meaningful: pb can
        // only end up current if its own setter switched programs.
        pa->SetUniformValue("inputImageTexture", 0);
        pb->SetUniformValue("noSuchUniform", 1.0f);
        const float values[2] = {1.0f, 2.0f};
        pb->SetUniformValue("noSuchUniform", values, 2);
        pb->SetUniformValue("noSuchUniform", Matrix4{});
        pb->SetUniformValue("noSuchUniform", Vector2{1, 2});
        // GL silently ignores a uniform write to location -1, which is also what a lookup of an
        // unknown name yields, so these calls leave no error.
        pb->SetUniformValue(-1, 3);
        error = glGetError();
        activeAfter = context()->GetActiveGlProgram();
        glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    });
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(activeAfter, pb);
    EXPECT_EQ(static_cast<GLuint>(bound), pb->GetProgram());
    uint32_t attribute = 0;
    uint32_t uniform = 0;
    context()->SyncRunWithContext([&] {
        attribute = pa->GetAttribLocation("noSuchAttribute");
        uniform = pa->GetUniformLocation("noSuchUniform");
    });
    // GL reports an unknown name as -1, which becomes 0xFFFFFFFF in the unsigned return type.
    EXPECT_EQ(attribute, 0xFFFFFFFFu);
    EXPECT_EQ(uniform, 0xFFFFFFFFu);
}

TEST_F(GlProgram, DestroyingAProgramKeepsOthersAndNeverLeavesItRecordedAsActive)
{
    auto a = TestFilter::Create(gltest::passThroughFragment());
    auto b = TestFilter::Create(gltest::passThroughFragment());
    ASSERT_TRUE(a && b);
    // The GL name is copied while the filter still exists, because the program object cannot be
    // asked for it after the reset.
    const GLuint nameA = a->GetGlProgram()->GetProgram();
    GlGraphProgram *pb = b->GetGlProgram();
    // Makes the program about to be destroyed the recorded one, so the test covers a record that
    // would otherwise dangle.
    context()->SyncRunWithContext([&] { context()->SetActiveGlProgram(a->GetGlProgram()); });
    a.reset();
    bool aDeleted = false;
    bool bAlive = false;
    // A non-null marker that is never dereferenced. It ensures that the final null check passes
    // only if the lambda really stored a null result.
    GlGraphProgram *active = reinterpret_cast<GlGraphProgram *>(1);
    context()->SyncRunWithContext([&] {
        // A program still bound is only flagged for deletion until another one is used.
        GLint flagged = GL_FALSE;
        if (glIsProgram(nameA))
            glGetProgramiv(nameA, GL_DELETE_STATUS, &flagged);
        aDeleted = !glIsProgram(nameA) || flagged == GL_TRUE;
        bAlive = glIsProgram(pb->GetProgram());
        active = context()->GetActiveGlProgram();
    });
    EXPECT_TRUE(aDeleted);
    EXPECT_TRUE(bAlive);
    EXPECT_EQ(active, nullptr);
}

namespace {

// Gives each test its own temporary directory, removed with its contents afterwards.
class ImageSource : public gltest::GlTest {
protected:
    void SetUp() override
    {
        // A failed assertion in the base SetUp returns only from that function, so the lines below
        // still run. GoogleTest then skips the test body.
        gltest::GlTest::SetUp();
        // This must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/glgraph-image-XXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

} // namespace

TEST_F(ImageSource, AThreeChannelPngBecomesOpaqueRgbaInMemoryAndInTheTexture)
{
    const int w = 64;
    const int h = 64;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Red grows with the column and green with the row, up to 63 * 4 = 252 without
            // wrapping, so swapped channels or flipped rows change the result. Blue mixes both: at
            // x = y = 63 the sum 1260 is masked to 236.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
        }
    }
    const std::string path = (dir_ / "three.png").string();
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0);

    auto image = SourceImage::Create(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), w);
    EXPECT_EQ(image->GetHeight(), h);
    const uint8_t *copy = image->GetRgbaImageBuffer();
    std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        expected[i * 4] = rgb[i * 3];
        expected[i * 4 + 1] = rgb[i * 3 + 1];
        expected[i * 4 + 2] = rgb[i * 3 + 2];
        expected[i * 4 + 3] = 255;
    }
    // 16384 is 64 * 64 pixels times 4 bytes and must change along with w and h.
    ASSERT_EQ(std::vector<uint8_t>(copy, copy + 16384), expected); // first row first, alpha 255

    std::vector<uint8_t> texture(expected.size());
    context()->SyncRunWithContext([&] {
        glBindTexture(GL_TEXTURE_2D, image->GetFramebuffer()->GetTexture());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reads the texture directly, without attaching it to a framebuffer, which suits an image
        // expected to have none. Comparing with the same expected bytes also shows that the upload
        // does not flip rows.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texture.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(texture, expected);
    EXPECT_FALSE(image->GetFramebuffer()->HasFramebuffer());
}

// The whole output is compared, so the information line of the next test must not appear here: the
// path has to be checked before it is logged.
TEST_F(ImageSource, AMissingFileGivesOneErrorLineAndNothingElse)
{
    const std::string path = (dir_ / "absent.png").string();
    testing::internal::CaptureStdout();
    auto image = SourceImage::Create(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(out, "[GlGraph][ERROR  ] SourceImage: image path not found: " + path + "\n");
}

TEST_F(ImageSource, AFileThatIsNoImageGivesTheInformationLineThenTheError)
{
    const std::string path = (dir_ / "notes.png").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // Create opens the file. The file exists, which gets past the path check and makes decoding
    // the step that fails.
    std::ofstream(path) << "this is not a picture\n";
    testing::internal::CaptureStdout();
    auto image = SourceImage::Create(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(out, "[GlGraph][ INFO  ] create source image path: " + path + "\n" +
                       "[GlGraph][ERROR  ] stbi_load create image failed! file path: " + path + "\n");
}
