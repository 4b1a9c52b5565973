#include "beauty/FaceLandmarkLayouts.h"
#include "gpufilter/FaceMakeupReference.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

constexpr int kW = 1000, kH = 700;

// Points spread over the frame by a fixed rule, so that every index has its own position.
QList<beauty::FaceLandmark> ruleMesh(int count = 468)
{
    QList<beauty::FaceLandmark> mesh;
    for (int i = 0; i < count; ++i) {
        beauty::FaceLandmark lm;
        lm.px = 100 + (i * 37) % 800;
        lm.py = 50 + (i * 53) % 600;
        lm.x = float(lm.px) / kW;
        lm.y = float(lm.py) / kH;
        mesh.append(lm);
    }
    return mesh;
}

void expectPoint(const std::vector<float> &v, int k, double x, double y)
{
    ASSERT_GE(v.size(), size_t(2 * k + 2));
    EXPECT_NEAR(v[size_t(2 * k)], x, 2e-6) << "point " << k << " x";
    EXPECT_NEAR(v[size_t(2 * k + 1)], y, 2e-6) << "point " << k << " y";
}

} // namespace

TEST(ReshapeLayout, Goldens)
{
    const std::vector<float> v = beauty::buildReshapeLandmarks(ruleMesh(), kW, kH);
    ASSERT_EQ(v.size(), 212u);
    expectPoint(v, 3, 0.341, 0.2557142857);  // mesh 93
    expectPoint(v, 16, 0.124, 0.4371428571); // mesh 152
    expectPoint(v, 74, 0.4475, 0.6107142857); // mean of 133, 33, 159, 145
    expectPoint(v, 72, 0.3569, 0.6515714286); // 0.4 of the way to 133
    int moved = 0;
    for (int k = 0; k < 106; ++k)
        moved += (v[size_t(2 * k)] != 0.5f || v[size_t(2 * k + 1)] != 0.5f) ? 1 : 0;
    EXPECT_EQ(moved, 17);
    expectPoint(v, 0, 0.5, 0.5);
    expectPoint(v, 105, 0.5, 0.5);
}

TEST(MakeupLayout, Goldens)
{
    const std::vector<float> v = beauty::buildMakeupLandmarks(ruleMesh(), kW, kH);
    ASSERT_EQ(v.size(), 222u);
    // Fitted from the reference face onto the box x 758 + 140, y 215 + 91.
    expectPoint(v, 16, 0.828, 0.4371428571);
    expectPoint(v, 35, 0.7879876509, 0.3071428571);
    expectPoint(v, 60, 0.8687026189, 0.3297959991);
    // Cheek anchors sit on mesh 50 and 280; their neighbours follow by closeness.
    expectPoint(v, 109, 0.35, 0.4285714286);
    expectPoint(v, 57, 0.6360842069, 0.3587787727);
    expectPoint(v, 4, 0.5688997944, 0.3884569188);
    expectPoint(v, 26, 0.8865632346, 0.5428385294);
    // Lips straight from the mesh, the mouth centre between 13 and 14.
    expectPoint(v, 84, 0.757, 0.4042857143);
    expectPoint(v, 106, 0.5995, 0.2364285714);
}

TEST(MakeupLayout, CheekNeighboursFollowByTheirReferenceDistance)
{
    QList<beauty::FaceLandmark> mesh = ruleMesh();
    const std::vector<float> before = beauty::buildMakeupLandmarks(mesh, kW, kH);
    mesh[50].px += 10;
    const std::vector<float> after = beauty::buildMakeupLandmarks(mesh, kW, kH);
    const std::vector<float> &ref = glgraph::FaceMakeupReference::Points();
    const int neighbours[] = {0, 1, 2, 3, 4, 5, 6, 7, 52, 55, 56, 57, 74, 78, 80, 82};
    auto shift = [&](int k) { return double(after[size_t(2 * k)] - before[size_t(2 * k)]) * kW / 10.0; };
    EXPECT_NEAR(shift(109), 1.0, 1e-4);
    // Point 57 lies about 0.088 from the anchor on the reference face: close to e^-1.
    EXPECT_NEAR(shift(57), 0.34373, 1e-3);
    for (int k : neighbours) {
        const double dx = ref[size_t(2 * k)] - ref[2 * 109], dy = ref[size_t(2 * k + 1)] - ref[2 * 109 + 1];
        EXPECT_NEAR(shift(k), std::exp(-(dx * dx + dy * dy) / 0.0072), 1e-3) << "point " << k;
        EXPECT_EQ(after[size_t(2 * k + 1)], before[size_t(2 * k + 1)]) << "point " << k;
    }
    // Everything else stays.
    for (int k : {8, 20, 25, 58, 110, 84})
        EXPECT_EQ(after[size_t(2 * k)], before[size_t(2 * k)]) << "point " << k;
}

TEST(LandmarkLayouts, ClampToTheFrame)
{
    QList<beauty::FaceLandmark> mesh = ruleMesh();
    // Push the face half out of the frame on two sides.
    for (auto &lm : mesh) {
        lm.px = lm.px * 2 - 600;
        lm.py = lm.py * 2 - 300;
    }
    for (const auto &v : {beauty::buildReshapeLandmarks(mesh, kW, kH), beauty::buildMakeupLandmarks(mesh, kW, kH)}) {
        ASSERT_FALSE(v.empty());
        bool sawZero = false, sawOne = false;
        for (float x : v) {
            EXPECT_GE(x, 0.0f);
            EXPECT_LE(x, 1.0f);
            sawZero = sawZero || x == 0.0f;
            sawOne = sawOne || x == 1.0f;
        }
        EXPECT_TRUE(sawZero && sawOne);
    }
}

TEST(LandmarkLayouts, EmptyWhenNoLayoutCanBeBuilt)
{
    const QList<beauty::FaceLandmark> short467 = ruleMesh(467);
    EXPECT_TRUE(beauty::buildReshapeLandmarks(short467, kW, kH).empty());
    EXPECT_TRUE(beauty::buildMakeupLandmarks(short467, kW, kH).empty());
    EXPECT_TRUE(beauty::buildReshapeLandmarks(ruleMesh(), 0, kH).empty());
    EXPECT_TRUE(beauty::buildMakeupLandmarks(ruleMesh(), kW, 0).empty());
    // Face edges within a pixel of each other: no face box for the makeup fit, the reshape
    // layout does not need one.
    QList<beauty::FaceLandmark> narrow = ruleMesh();
    narrow[454].px = narrow[234].px + 1;
    EXPECT_TRUE(beauty::buildMakeupLandmarks(narrow, kW, kH).empty());
    EXPECT_EQ(beauty::buildReshapeLandmarks(narrow, kW, kH).size(), 212u);
}

TEST(FaceMakeupReference, MeshCoversEveryPoint)
{
    const auto &points = glgraph::FaceMakeupReference::Points();
    const auto &indices = glgraph::FaceMakeupReference::TriangleIndices();
    ASSERT_EQ(points.size(), 222u);
    ASSERT_EQ(indices.size(), 528u);
    std::vector<int> used(111, 0);
    for (uint32_t i : indices) {
        ASSERT_LT(i, 111u);
        used[i] = 1;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), 1), 111);
    // The rows the fit relies on: jaw ends, chin, brow tops, cheeks.
    EXPECT_FLOAT_EQ(points[0], 0.302451f);
    EXPECT_FLOAT_EQ(points[2 * 32], 0.697549f);
    EXPECT_FLOAT_EQ(points[2 * 16 + 1], 0.709867f);
    EXPECT_FLOAT_EQ(points[2 * 35 + 1], 0.325436f);
    EXPECT_FLOAT_EQ(points[2 * 110], 0.613928f);
}
