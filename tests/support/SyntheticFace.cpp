/*
 * Draws an artificial face together with the ground truth for it: landmarks, region masks, spot
 * centres and a forehead patch. Geometry holds the shapes in face widths and projects them to
 * pixels, so picture, masks and landmarks come from the same formulas and agree under yaw, roll
 * and mouth opening. makeSyntheticFace places the landmarks, fills the masks, then paints through
 * those masks, so they must be complete before painting starts. The clean copy is taken before
 * spots and noise go on.
 */
#include "support/SyntheticFace.h"

#include <array>
#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>

namespace test {

// Ring order matters: entry k is placed at 180 - 18k degrees. Entry 0 (61) is the left corner, 5
// (17) the bottom, 10 (291) the right corner and 15 (0) the top.
const int kOuterLipRing[20] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375,
                               291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
const int kInnerLipRing[20] = {78, 95, 88, 178, 87, 14, 317, 402, 318, 324,
                               308, 415, 310, 311, 312, 13, 82, 81, 80, 191};
// Entry k is placed at 180 - 22.5k degrees: 33 at the left corner, 145 at the bottom, 133 at the
// right corner, 159 at the top. The second ring runs the same way round in the picture, from 362.
const int kFirstEyeRing[16] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
const int kSecondEyeRing[16] = {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMeshSize = 468;

// Face geometry in units of the face width, origin at the face centre, x right, y down, z towards
// the camera (used only for the yaw).
struct P3 {
    double x = 0, y = 0, z = 0;
};

// Half axes: the oval is exactly one face width wide and 1.3 high.
constexpr double kOvalA = 0.5, kOvalB = 0.65;
constexpr double kEyeY = -0.12, kEyeX = 0.2, kEyeA = 0.09, kEyeB = 0.035, kEyeZ = 0.08;
constexpr double kMouthY = 0.32, kMouthZ = 0.15;
constexpr double kOuterA = 0.16, kOuterUp = 0.055, kOuterLow = 0.07;
// kInnerLip keeps a closed mouth from collapsing to a line: the opening is still 0.012 high, about
// 2 pixels at a face width of 200.
constexpr double kInnerA = 0.12, kInnerLip = 0.006;
constexpr double kBandDepth = 0.08;

class Geometry {
public:
    // The yaw is taken in radians, the roll in degrees.
    explicit Geometry(const SyntheticFaceOptions &s)
        : m_options(s), m_cosYaw(std::cos(s.yaw)), m_sinYaw(std::sin(s.yaw)),
          m_cosRoll(std::cos(s.rollDeg * kPi / 180.0)), m_sinRoll(std::sin(s.rollDeg * kPi / 180.0))
    {
    }

    cv::Point2d project(const P3 &p) const
    {
        // Turns about the vertical axis and drops the new depth, so there is no perspective. With
        // yaw 0.2 a point at x 0 and z 0.3 moves 0.06 to the left, 12 pixels at a face width of
        // 200, while one at z 0 on the axis stays.
        const double x = p.x * m_cosYaw - p.z * m_sinYaw;
        const double y = p.y;
        // Rolls after the yaw, within the picture plane; as y points down, a positive angle turns
        // clockwise.
        const double rx = x * m_cosRoll - y * m_sinRoll;
        const double ry = x * m_sinRoll + y * m_cosRoll;
        return {m_options.centre.x + m_options.faceWidth * rx, m_options.centre.y + m_options.faceWidth * ry};
    }

    std::vector<cv::Point> polygon(const std::vector<P3> &pts) const
    {
        std::vector<cv::Point> out;
        out.reserve(pts.size());
        for (const P3 &p : pts) {
            const cv::Point2d q = project(p);
            out.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
        }
        return out;
    }

    static P3 oval(double angleDeg)
    {
        // With y pointing down, 90 degrees is the chin and 270 the top.
        const double t = angleDeg * kPi / 180.0;
        return {kOvalA * std::cos(t), kOvalB * std::sin(t), 0.0};
    }
    static P3 eye(int which, double angleDeg)
    {
        const double t = angleDeg * kPi / 180.0;
        const double cx = which == 0 ? -kEyeX : kEyeX;
        return {cx + kEyeA * std::cos(t), kEyeY + kEyeB * std::sin(t), kEyeZ};
    }
    // One lip contour: the corners sit on the mouth line, the upper and lower halves are pushed
    // apart by the opening.
    P3 lip(double angleDeg, double a, double up, double low) const
    {
        const double t = angleDeg * kPi / 180.0;
        const double s = std::sin(t);
        const double half = m_options.mouthOpen * 0.5;
        // A positive sine is the lower half. With mouthOpen 0.1 the outer contour reaches 0.32 +
        // 0.05 + 0.07 = 0.44 at 90 degrees and 0.32 - 0.05 - 0.055 = 0.215 at 270; at the corners
        // the sine is zero and the opening has no effect.
        const double y = kMouthY + s * (half + (s > 0 ? low : up));
        return {a * std::cos(t), y, kMouthZ};
    }

private:
    SyntheticFaceOptions m_options;
    double m_cosYaw, m_sinYaw, m_cosRoll, m_sinRoll;
};

std::vector<P3> sampled(int n, double from, double to, const std::function<P3(double)> &f)
{
    std::vector<P3> pts;
    // `to` itself is left out, so a full circle does not repeat its first point; halfLip has to
    // add its end points itself.
    for (int i = 0; i < n; ++i)
        pts.push_back(f(from + (to - from) * i / n));
    return pts;
}

void fill(cv::Mat &img, const std::vector<cv::Point> &poly, const cv::Scalar &colour)
{
    const cv::Point *pts = poly.data();
    const int n = int(poly.size());
    // LINE_8 keeps mask edges hard: a pixel is either 0 or the full value, with no blended ones
    // between.
    cv::fillPoly(img, &pts, &n, 1, colour, cv::LINE_8);
}

} // namespace

SyntheticFace makeSyntheticFace(const SyntheticFaceOptions &options)
{
    const Geometry g(options);
    SyntheticFace face;
    face.skinColour = cv::Scalar(140, 160, 205);
    face.teethColour = cv::Scalar(200, 218, 228);
    const cv::Scalar lipColour(95, 90, 185);
    const cv::Scalar eyeWhite(225, 228, 232);
    const cv::Scalar iris(40, 60, 90);
    const cv::Scalar cavity(40, 35, 70);
    const cv::Size size = options.frameSize;

    // --- Mesh -------------------------------------------------------------------------------
    std::array<P3, kMeshSize> mesh;
    // Points no effect reads still get plausible places: a spiral over the face.
    for (int i = 0; i < kMeshSize; ++i) {
        // The square root spreads the points evenly over the area, and 0.8 keeps them inside the
        // oval. This runs first because the assignments below overwrite the entries that need an
        // exact place.
        const double r = 0.8 * std::sqrt((i + 0.5) / kMeshSize);
        const double t = i * 2.399963229728653;
        mesh[i] = {kOvalA * r * std::cos(t), kOvalB * r * std::sin(t), 0.1};
    }
    // Pairs of mesh index and oval angle, from the left edge at 180 degrees through the chin at 90
    // to the right edge at 0.
    const std::pair<int, double> contour[] = {{234, 180}, {93, 170}, {132, 150}, {172, 130}, {136, 115},
                                              {152, 90},  {365, 65}, {397, 50},  {361, 30},  {323, 10},
                                              {454, 0}};
    for (const auto &c : contour)
        mesh[c.first] = Geometry::oval(c.second);
    for (int k = 0; k < 16; ++k) {
        const double angle = 180.0 - 22.5 * k;
        mesh[kFirstEyeRing[k]] = Geometry::eye(0, angle);
        mesh[kSecondEyeRing[k]] = Geometry::eye(1, angle);
    }
    for (int k = 0; k < 20; ++k) {
        const double angle = 180.0 - 18.0 * k;
        mesh[kOuterLipRing[k]] = g.lip(angle, kOuterA, kOuterUp, kOuterLow);
        mesh[kInnerLipRing[k]] = g.lip(angle, kInnerA, kInnerLip, kInnerLip);
    }
    mesh[10] = {0.0, -0.55, 0.1};
    mesh[105] = {-0.2, -0.27, 0.1};
    mesh[334] = {0.2, -0.27, 0.1};
    mesh[168] = {0.0, -0.14, 0.15};
    mesh[6] = {0.0, -0.06, 0.2};
    // The deepest point of the mesh, so the one a yaw shifts most against the oval.
    mesh[1] = {0.0, 0.10, 0.3};
    mesh[2] = {0.0, 0.14, 0.25};
    mesh[164] = {0.0, 0.19, 0.2};
    mesh[50] = {-0.25, 0.10, 0.1};
    mesh[280] = {0.25, 0.10, 0.1};

    face.landmarks.reserve(kMeshSize);
    for (const P3 &p : mesh) {
        const cv::Point2d q = g.project(p);
        beauty::FaceLandmark lm;
        lm.px = int(std::lround(q.x));
        lm.py = int(std::lround(q.y));
        // Derived from the rounded pixel, so both forms name the same spot. Nothing is clamped: a
        // face reaching past the frame gives values below 0 or above 1.
        lm.x = float(lm.px) / float(size.width);
        lm.y = float(lm.py) / float(size.height);
        // The sign flips, so nearer points are more negative; the depth stays in face widths and
        // is not turned by the yaw.
        lm.z = float(-p.z);
        face.landmarks.append(lm);
    }

    // --- Regions ----------------------------------------------------------------------------
    const auto ovalPoly = g.polygon(sampled(180, 0, 360, [](double a) { return Geometry::oval(a); }));
    std::vector<cv::Point> eyePoly[2];
    for (int e = 0; e < 2; ++e)
        eyePoly[e] = g.polygon(sampled(64, 0, 360, [e](double a) { return Geometry::eye(e, a); }));
    const auto outerPoly = g.polygon(sampled(80, 0, 360, [&](double a) { return g.lip(a, kOuterA, kOuterUp, kOuterLow); }));
    const auto innerPoly = g.polygon(sampled(80, 0, 360, [&](double a) { return g.lip(a, kInnerA, kInnerLip, kInnerLip); }));
    // Walks the outer contour from `from` to `to`, then the inner one backwards, which makes one
    // closed band without crossing itself. The two points added at `to` are those sampled() leaves
    // out; without them the lip would stop short of its corner.
    auto halfLip = [&](double from, double to) {
        std::vector<P3> pts = sampled(40, from, to, [&](double a) { return g.lip(a, kOuterA, kOuterUp, kOuterLow); });
        std::vector<P3> inner = sampled(40, from, to, [&](double a) { return g.lip(a, kInnerA, kInnerLip, kInnerLip); });
        pts.push_back(g.lip(to, kOuterA, kOuterUp, kOuterLow));
        pts.push_back(g.lip(to, kInnerA, kInnerLip, kInnerLip));
        pts.insert(pts.end(), inner.rbegin(), inner.rend());
        return g.polygon(pts);
    };
    const auto upperLipPoly = halfLip(180, 360);
    const auto lowerLipPoly = halfLip(0, 180);

    cv::Mat ovalMask = cv::Mat::zeros(size, CV_8UC1);
    fill(ovalMask, ovalPoly, cv::Scalar(255));
    cv::Mat eyeMask[2];
    for (int e = 0; e < 2; ++e) {
        eyeMask[e] = cv::Mat::zeros(size, CV_8UC1);
        fill(eyeMask[e], eyePoly[e], cv::Scalar(255));
    }
    // The inner contour only, while lipsMask below covers the lips and the opening together.
    cv::Mat mouthMask = cv::Mat::zeros(size, CV_8UC1);
    fill(mouthMask, innerPoly, cv::Scalar(255));
    cv::Mat lipsMask = cv::Mat::zeros(size, CV_8UC1);
    fill(lipsMask, outerPoly, cv::Scalar(255));
    // The fill includes the outline, so either lip can share edge pixels with the other and with
    // mouthMask.
    cv::Mat upperLip = cv::Mat::zeros(size, CV_8UC1), lowerLip = cv::Mat::zeros(size, CV_8UC1);
    fill(upperLip, upperLipPoly, cv::Scalar(255));
    fill(lowerLip, lowerLipPoly, cv::Scalar(255));
    // A clone, since the cut below would otherwise punch holes into ovalMask, which the painting
    // still needs whole.
    cv::Mat skin = ovalMask.clone();
    skin.setTo(0, eyeMask[0] | eyeMask[1] | lipsMask);

    face.underEyeBands = cv::Mat::zeros(size, CV_8UC1);
    for (int e = 0; e < 2; ++e) {
        const double cx = e == 0 ? -kEyeX : kEyeX;
        // Starts a little above the lower edge of the eye (-0.0955 against -0.085), so that no
        // strip is left between eye and band; the overlap is cut away by the skin mask after the
        // loop.
        const double top = kEyeY + kEyeB * 0.7;
        const std::vector<P3> band = {{cx - 0.1, top, kEyeZ},
                                      {cx + 0.1, top, kEyeZ},
                                      {cx + 0.08, top + kBandDepth, kEyeZ},
                                      {cx - 0.08, top + kBandDepth, kEyeZ}};
        fill(face.underEyeBands, g.polygon(band), cv::Scalar(255));
    }
    face.underEyeBands.setTo(0, ~skin);

    // --- Picture ----------------------------------------------------------------------------
    cv::Mat img(size, CV_8UC3);
    if (options.background) {
        img.setTo(*options.background);
    } else {
        for (int y = 0; y < size.height; ++y)
            img.row(y).setTo(cv::Scalar(90 + 40.0 * y / size.height, 80, 70));
    }
    img.setTo(face.skinColour, ovalMask);
    {
        // Soft-edged darker bands under the eyes.
        cv::Mat band;
        face.underEyeBands.convertTo(band, CV_32F, 1.0 / 255.0);
        // GaussianBlur needs an odd size: a face width of 240 gives 6, made 7, and small faces get
        // 3.
        const int k = (std::max(3, int(options.faceWidth / 40)) | 1);
        cv::GaussianBlur(band, band, cv::Size(k, k), 0);
        cv::Mat imgF;
        img.convertTo(imgF, CV_32FC3);
        cv::Mat band3;
        cv::merge(std::vector<cv::Mat>{band, band, band}, band3);
        // Full weight takes 22, 26 and 28 off the channels, so skin of 140, 160, 205 becomes 118,
        // 134, 177; the blurred edge takes off less.
        cv::Mat shade = band3.mul(cv::Scalar(22, 26, 28));
        imgF -= shade;
        cv::Mat skinPix;
        imgF.convertTo(skinPix, CV_8UC3);
        // The blur spreads past the band, and the mask keeps that shade off the eyes, lips and
        // background.
        skinPix.copyTo(img, skin);
    }
    for (int e = 0; e < 2; ++e) {
        // Painted on a copy and brought back through the eye mask, so an iris larger than the
        // opening is cut off at the lids.
        cv::Mat eyeLayer = img.clone();
        fill(eyeLayer, eyePoly[e], eyeWhite);
        const cv::Point2d c = g.project({e == 0 ? -kEyeX : kEyeX, kEyeY, kEyeZ + 0.01});
        cv::circle(eyeLayer, c, std::max(2, int(std::lround(options.faceWidth * 0.03))), iris, -1, cv::LINE_AA);
        cv::circle(eyeLayer, c, std::max(1, int(std::lround(options.faceWidth * 0.012))), cv::Scalar(15, 15, 15), -1,
                   cv::LINE_AA);
        eyeLayer.copyTo(img, eyeMask[e]);
    }
    // The whole outer shape first, then the cavity over its middle; the other order would hide the
    // opening.
    fill(img, outerPoly, lipColour);
    fill(img, innerPoly, cavity);
    if (options.mouthOpen > 0.0f) {
        // Upper teeth fill the top part of the opening; below them the dark gap stays.
        cv::Mat teeth = cv::Mat::zeros(size, CV_8UC1);
        const double half = options.mouthOpen * 0.5;
        // Reaches above the opening on purpose and is trimmed by mouthMask. With mouthOpen 0.1 it
        // spans 0.25 to 0.33 while the opening spans 0.264 to 0.376, so teeth fill the upper part
        // and the gap below 0.33 stays dark.
        const std::vector<P3> rect = {{-kInnerA, kMouthY - half - 0.02, kMouthZ},
                                      {kInnerA, kMouthY - half - 0.02, kMouthZ},
                                      {kInnerA, kMouthY + half * 0.2, kMouthZ},
                                      {-kInnerA, kMouthY + half * 0.2, kMouthZ}};
        fill(teeth, g.polygon(rect), cv::Scalar(255));
        img.setTo(face.teethColour, teeth & mouthMask);
    }
    // A deep copy, because spots and noise are drawn into img itself; the eye bands and teeth are
    // part of it.
    face.clean = img.clone();

    if (options.spots) {
        face.spotRadius = std::max(2, int(std::lround(options.faceWidth * 0.012)));
        const P3 spots[] = {{-0.3, 0.2, 0.1}, {0.32, 0.16, 0.1}, {-0.13, 0.5, 0.1}, {0.16, 0.5, 0.1}, {0.3, 0.36, 0.1}};
        for (const P3 &s : spots) {
            const cv::Point2d c = g.project(s);
            const cv::Point p(int(std::lround(c.x)), int(std::lround(c.y)));
            // The bounds come first, as at() must not be called outside the frame. Only the centre
            // is tested, so a disc may reach over the skin's edge, and spotCentres can end up with
            // fewer entries than the table.
            if (p.x < 0 || p.y < 0 || p.x >= size.width || p.y >= size.height || !skin.at<uchar>(p))
                continue;
            cv::circle(img, p, face.spotRadius, face.skinColour - cv::Scalar(45, 50, 55), -1, cv::LINE_AA);
            face.spotCentres.push_back(p);
        }
    }
    if (options.noiseSigma > 0.0f) {
        // Seeded from the options, so equal options give the same noise.
        cv::RNG rng(options.seed);
        // Signed, so that noise can darken as well as brighten; the add then saturates the sum to
        // 0..255.
        cv::Mat noise(size, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noiseSigma);
        cv::Mat noisy;
        cv::add(img, noise, noisy, cv::noArray(), CV_8UC3);
        // Eyes, lips and background keep their exact colours.
        noisy.copyTo(img, skin);
    }
    face.image = img;

    // Plain forehead skin: between the brows and the top bump, away from every feature.
    const auto patch = g.polygon({{-0.15, -0.46, 0.1}, {0.15, -0.46, 0.1}, {0.15, -0.34, 0.1}, {-0.15, -0.34, 0.1}});
    // The upright box around the projected corners, so a roll makes it larger than the patch.
    // Clipping to the frame leaves it empty when the forehead lies outside.
    face.foreheadPatch = cv::boundingRect(patch) & cv::Rect(0, 0, size.width, size.height);

    face.parse.valid = true;
    face.parse.masks[beauty::ParseSkin] = skin;
    // Index 0 is the eye at negative x, on the left of the picture when the face is upright.
    face.parse.masks[beauty::ParseLeftEye] = eyeMask[0];
    face.parse.masks[beauty::ParseRightEye] = eyeMask[1];
    face.parse.masks[beauty::ParseMouth] = mouthMask;
    face.parse.masks[beauty::ParseUpperLip] = upperLip;
    face.parse.masks[beauty::ParseLowerLip] = lowerLip;
    return face;
}

} // namespace test
