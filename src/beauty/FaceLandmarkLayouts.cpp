/*
 * Converts the pixel positions of a face mesh into the two point arrays the GPU filters take. The
 * reshape array starts with every point at the frame centre and overwrites those taken from the
 * mesh. The makeup array is the reference face stretched onto the real face's box, then corrected
 * at cheeks and lips. Both builders write through one clamping setter and return an empty vector
 * for a short mesh or a frame without size.
 */
#include "beauty/FaceLandmarkLayouts.h"

#include "beauty/EffectSupport.h"
#include "gpufilter/FaceMakeupReference.h"

#include <cmath>

namespace beauty {

namespace {

// Smallest mesh accepted. The highest index read below is 454, so this one check covers every
// lookup.
constexpr int kFullMesh = 468;
constexpr int kReshapePoints = 106;

// Reshape layout point <- face-mesh point: the jaw line, the nose line and the point under the
// nose, which are all the reshape filter moves.
const int kReshapeDirect[][2] = {{3, 93},  {7, 132}, {10, 172}, {14, 136}, {16, 152}, {18, 365}, {22, 397},
                                 {25, 361}, {29, 323}, {44, 6},  {45, 1},  {46, 2},  {49, 164}};

// Reference-face extent the fit maps onto the face box.
constexpr float kRefMinX = 0.302451f, kRefWidth = 0.39509797f;
// A reference y of 0.325436 lands on the higher of mesh points 105 and 334, and 0.325436 +
// 0.384431 = 0.709867 on point 152.
constexpr float kRefMinY = 0.325436f, kRefHeight = 0.384431f;
constexpr float kCheekSpread = 0.0072f;

// `anchor` and `moved` index the makeup layout, `mesh` the face mesh.
struct CheekWarp {
    int anchor;
    int mesh;
    int moved[16];
};
// No point is in both lists, so neither warp disturbs the other. Each list needs all 16 entries: a
// missing one would read as 0 and move point 0.
const CheekWarp kCheekWarps[2] = {
    {109, 50, {0, 1, 2, 3, 4, 5, 6, 7, 52, 55, 56, 57, 74, 78, 80, 82}},
    {110, 280, {25, 26, 27, 28, 29, 30, 31, 32, 58, 61, 62, 63, 76, 79, 81, 83}},
};

const int kLipPoints[][2] = {{84, 61},  {85, 185}, {86, 40},  {87, 0},    {88, 270}, {89, 409}, {90, 291},
                             {91, 375}, {92, 405}, {93, 17},  {94, 181},  {95, 146}, {96, 78},  {97, 81},
                             {98, 13},  {99, 311}, {100, 308}, {101, 402}, {102, 14}, {103, 178}};

// A landmark outside the frame ends up on its edge.
void setPoint(std::vector<float> &v, int k, float x, float y)
{
    v[size_t(2 * k)] = clamp01(x);
    v[size_t(2 * k + 1)] = clamp01(y);
}

} // namespace

std::vector<float> buildReshapeLandmarks(const QList<FaceLandmark> &mesh, int width, int height)
{
    if (width <= 0 || height <= 0 || mesh.size() < kFullMesh)
        return {};
    const float w = float(width), h = float(height);
    // Only 17 of the 106 points are written below; the others keep 0.5.
    std::vector<float> out(2 * kReshapePoints, 0.5f);
    for (const auto &row : kReshapeDirect)
        setPoint(out, row[0], float(mesh[row[1]].px) / w, float(mesh[row[1]].py) / h);

    // Averages four mesh points: px values summing to 1680 give 420, or 0.65625 in a frame 640
    // wide.
    auto eyeCentre = [&](int target, const int idx[4]) {
        const float sx = float(mesh[idx[0]].px + mesh[idx[1]].px + mesh[idx[2]].px + mesh[idx[3]].px);
        const float sy = float(mesh[idx[0]].py + mesh[idx[1]].py + mesh[idx[2]].py + mesh[idx[3]].py);
        setPoint(out, target, sx * 0.25f / w, sy * 0.25f / h);
    };
    const int firstEye[4] = {133, 33, 159, 145};
    const int secondEye[4] = {362, 263, 386, 374};
    eyeCentre(74, firstEye);
    eyeCentre(77, secondEye);

    // The inner eye corners: 0.4 of the way from the eye centre to the inner corner.
    auto towards = [&](int target, int from, int meshIdx) {
        const float fx = out[size_t(2 * from)], fy = out[size_t(2 * from + 1)];
        setPoint(out, target, fx + 0.4f * (float(mesh[meshIdx].px) / w - fx), fy + 0.4f * (float(mesh[meshIdx].py) / h - fy));
    };
    // Reads the eye centres back from `out`, so they must be written first. A centre at 0.40 and a
    // corner at 0.45 give 0.42.
    towards(72, 74, 133);
    towards(75, 77, 362);
    return out;
}

std::vector<float> buildMakeupLandmarks(const QList<FaceLandmark> &mesh, int width, int height)
{
    if (width < 1 || height < 1 || mesh.size() < kFullMesh)
        return {};
    const float w = float(width), h = float(height);
    const float left = float(mesh[234].px);
    const float faceW = float(mesh[454].px - mesh[234].px);
    const float top = float(std::min(mesh[105].py, mesh[334].py));
    const float faceH = float(mesh[152].py) - top;
    // The width is signed, so a face whose point 454 lies left of point 234 is rejected too.
    if (faceW <= 1.0f || faceH <= 1.0f)
        return {};

    const std::vector<float> &ref = glgraph::FaceMakeupReference::Points();
    const int n = glgraph::FaceMakeupReference::kPointCount;
    std::vector<float> out(size_t(2 * n));
    for (int k = 0; k < n; ++k) {
        const float rx = ref[size_t(2 * k)], ry = ref[size_t(2 * k + 1)];
        setPoint(out, k, ((rx - kRefMinX) / kRefWidth * faceW + left) / w, ((ry - kRefMinY) / kRefHeight * faceH + top) / h);
    }

    // The fitted box puts the cheeks where an average face has them; pull each cheek, and the
    // points around it in proportion to their closeness on the reference face, onto the real one.
    for (const CheekWarp &warp : kCheekWarps) {
        const float tx = float(mesh[warp.mesh].px) / w, ty = float(mesh[warp.mesh].py) / h;
        // Taken before the anchor is overwritten; afterwards the offset would be 0 and the
        // neighbours would stay behind.
        const float dx = tx - out[size_t(2 * warp.anchor)], dy = ty - out[size_t(2 * warp.anchor + 1)];
        setPoint(out, warp.anchor, tx, ty);
        const float ax = ref[size_t(2 * warp.anchor)], ay = ref[size_t(2 * warp.anchor + 1)];
        for (int p : warp.moved) {
            if (p < 0 || p >= n)
                continue;
            const float ddx = ref[size_t(2 * p)] - ax, ddy = ref[size_t(2 * p + 1)] - ay;
            // At a reference distance of 0.06 the weight is exp(-0.0036 / 0.0072), about 0.61.
            const float weight = std::exp(-(ddx * ddx + ddy * ddy) / kCheekSpread);
            setPoint(out, p, out[size_t(2 * p)] + weight * dx, out[size_t(2 * p + 1)] + weight * dy);
        }
    }

    // Must follow the fit, which writes every point and would replace these measured lips.
    for (const auto &row : kLipPoints)
        setPoint(out, row[0], float(mesh[row[1]].px) / w, float(mesh[row[1]].py) / h);
    setPoint(out, 106, float(mesh[13].px + mesh[14].px) * 0.5f / w, float(mesh[13].py + mesh[14].py) * 0.5f / h);
    return out;
}

} // namespace beauty
