/*
 * Keeps one static table of damaged model files and derives from each row the path to open, the
 * test name and the printed label. Path and name share the row's kind and the file's base name, so
 * a row has to be unique in that pair. A separate helper caps the calling process's memory and
 * works independently of the table.
 */
#include "support/BrokenModels.h"

#include <QFileInfo>

#include <cctype>
#include <sys/resource.h>

namespace test {

namespace {

constexpr const char *kSelfie = "selfie_segmentation.onnx";
constexpr const char *kMatting = "rvm_mobilenetv3_fp32.onnx";
constexpr const char *kParser = "face_parsing_bisenet_512.onnx";
constexpr const char *kLandmark = "face_landmark.onnx";
constexpr const char *kDetector = "face_detection_yunet_2023mar.onnx";

QString stem(const char *file)
{
    return QFileInfo(QString::fromLatin1(file)).completeBaseName();
}

} // namespace

void PrintTo(const BrokenModel &model, std::ostream *os)
{
    *os << model.kind << " " << model.file;
}

const std::vector<BrokenModel> &brokenModels()
{
    static const std::vector<BrokenModel> models{
        {"flipped", kSelfie, nullptr, nullptr},
        {"truncated", kSelfie, nullptr, nullptr},
        {"huge", kSelfie, nullptr, "60000"},
        {"zerodim", kSelfie, nullptr, "[1, 0, 0, 3]"},
        {"flipped", kMatting, nullptr, nullptr},
        {"truncated", kMatting, nullptr, nullptr},
        {"huge", kMatting, nullptr, "60000"},
        {"zerodim", kMatting, nullptr, "[1, 3, 0, 0]"},
        {"flipped", kParser, nullptr, nullptr},
        {"truncated", kParser, nullptr, nullptr},
        {"huge", kParser, nullptr, "60000"},
        {"zerodim", kParser, nullptr, "[1, 3, 0, 0]"},
        {"flipped", kLandmark, kDetector, nullptr},
        {"truncated", kLandmark, kDetector, nullptr},
        {"huge", kLandmark, kDetector, "60000"},
        // The runtime's own shape check turns this zero side down before ours sees it.
        {"zerodim", kLandmark, kDetector, nullptr},
        // The detector is sized by OpenCV from the picture it gets, whatever the file declares.
        {"flipped", kDetector, kLandmark, nullptr},
        {"truncated", kDetector, kLandmark, nullptr},
    };
    return models;
}

QString brokenModelPath(const QString &modelsDir, const BrokenModel &model)
{
    // Each damaged file has a folder of its own, which lets it keep the model's original file
    // name: "flipped" and face_landmark.onnx give
    // broken/broken_flipped_face_landmark/face_landmark.onnx.
    return modelsDir + QStringLiteral("/broken/broken_%1_%2/").arg(QLatin1String(model.kind), stem(model.file))
           + QLatin1String(model.file);
}

QString soundModelPath(const QString &modelsDir, const char *file)
{
    return modelsDir + QStringLiteral("/models_init/") + QLatin1String(file);
}

std::string brokenModelName(const BrokenModel &model)
{
    std::string name = std::string(model.kind) + "_" + stem(model.file).toStdString();
    // Anything but a letter or digit becomes an underscore. The cast matters because std::isalnum
    // is undefined for a negative char.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

bool limitAddressSpace(int gigabytes)
{
    struct rlimit limit {};
    // The cast comes before the shift because 2 << 30 does not fit an int; 2 gives 2147483648
    // bytes. Lowering the hard limit too keeps an unprivileged process from raising the cap again.
    limit.rlim_cur = limit.rlim_max = rlim_t(gigabytes) << 30;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace test
