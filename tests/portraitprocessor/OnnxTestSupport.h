#pragma once

#include "app/Configer.h"
#include "support/BuildPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <opencv2/core.hpp>

namespace onnxtest {

// Folder the build wrote the stand-in models into.
inline QString modelsDir()
{
    return QString::fromUtf8(buildpaths::testModels);
}

// A model under its real file name in the application's model folder.
inline QString model(const QString &file)
{
    return modelsDir() + "/models_init/" + file;
}

// A variant of a model, kept under the real file name in a folder of its own.
inline QString variant(const QString &folder, const QString &file)
{
    return modelsDir() + "/variants/" + folder + "/" + file;
}

// Settings go to a private file, so one case's keys never leak into the next.
class ScopedSettings {
public:
    ScopedSettings() { Configer::instance()->resetForTesting(m_dir.filePath("CameraConfig.ini")); }
    QString path() const { return m_dir.filePath("CameraConfig.ini"); }

private:
    QTemporaryDir m_dir;
};

// A black BGR frame with the given rectangle filled in one colour.
inline cv::Mat frameWith(cv::Size size, cv::Rect rect = {}, cv::Scalar bgr = {0, 0, 255})
{
    cv::Mat m(size, CV_8UC3, cv::Scalar::all(0));
    if (rect.area() > 0)
        m(rect).setTo(bgr);
    return m;
}

} // namespace onnxtest
