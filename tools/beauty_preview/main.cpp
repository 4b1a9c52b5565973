// Draws the synthetic test face, runs the beauty engine over it with the settings given on the
// command line, and writes the picture before and after side by side (plus a zoomed crop of the
// face) so that a person can judge the result.
//
//   beauty_preview out.png [smooth=0.8] [white=0.6] [blemish=1] [undereye=1] [teeth=1]
//                  [eyes=1] [lip=0.7] [blusher=0.5] [slim=0.8] [eye=0.8] [tier=1] [open=0.08]
//                  [roll=10] [yaw=0.3] [width=300] [frame=1280x720]
//
// slim and eye run on the GPU backend, which needs an X server with GLX and the generated images
// in res/glgraph beside the program.

#include "beauty/BeautyEngine.h"
#include "support/SyntheticFace.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.png [name=value]...\n", argv[0]);
        return 2;
    }
    const std::map<std::string, std::pair<int, bool>> effects = {
        {"smooth", {beauty::Smooth, false}},        {"white", {beauty::Whitening, false}},
        {"blemish", {beauty::Blemish, false}},      {"undereye", {beauty::UnderEye, false}},
        {"teeth", {beauty::TeethWhitening, false}}, {"eyes", {beauty::EyeBrighten, false}},
        {"lip", {beauty::Makeup, false}},           {"blusher", {beauty::Makeup, true}},
        {"slim", {beauty::Reshape, false}},         {"eye", {beauty::Reshape, true}},
    };
    BeautyEngine engine;
    engine.setResourcePath(QCoreApplication::applicationDirPath() + "/res/glgraph");
    test::SyntheticFaceOptions options;
    for (int i = 2; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "bad argument %s\n", argv[i]);
            return 2;
        }
        const std::string key(argv[i], std::size_t(eq - argv[i]));
        const char *value = eq + 1;
        const float v = float(std::atof(value));
        if (auto it = effects.find(key); it != effects.end()) {
            beauty::EffectParams p = engine.params(it->second.first);
            (it->second.second ? p.strength2 : p.strength) = v;
            engine.setParams(it->second.first, p);
        } else if (key == "tier") {
            engine.setTier(int(v));
        } else if (key == "open") {
            options.mouthOpen = v;
        } else if (key == "roll") {
            options.rollDeg = v;
        } else if (key == "yaw") {
            options.yaw = v;
        } else if (key == "width") {
            options.faceWidth = v;
        } else if (key == "frame") {
            int w = 0, h = 0;
            if (std::sscanf(value, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
                options.frameSize = {w, h};
                options.centre = {w * 0.5f, h * 0.5f};
            }
        } else {
            std::fprintf(stderr, "unknown setting %s\n", key.c_str());
            return 2;
        }
    }
    const test::SyntheticFace face = test::makeSyntheticFace(options);
    engine.noteFace(!face.landmarks.isEmpty());
    const cv::Mat after = engine.process(face.image, face.landmarks, face.parse);

    cv::Mat pair;
    cv::hconcat(face.image, after, pair);
    // A zoomed pair of the face itself, where the effects are small.
    const int half = int(options.faceWidth * 0.75f);
    const cv::Rect faceBox = cv::Rect(int(options.centre.x) - half, int(options.centre.y) - half, 2 * half, 2 * half) &
                             cv::Rect(0, 0, face.image.cols, face.image.rows);
    cv::Mat zoom;
    cv::hconcat(face.image(faceBox), after(faceBox), zoom);
    cv::resize(zoom, zoom, cv::Size(pair.cols, pair.cols * zoom.rows / zoom.cols), 0, 0, cv::INTER_NEAREST);
    cv::Mat sheet;
    cv::vconcat(pair, zoom, sheet);
    if (!cv::imwrite(argv[1], sheet)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
