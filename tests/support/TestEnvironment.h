#pragma once

#include <QString>

namespace test {

// The repository's root (set by the build for every test) and paths below it.
QString sourceDir();
QString sourcePath(const QString &relative);

// Folder of the running test executable: the files the code keeps beside the executable
// (CameraConfig.ini, log.txt, translations/) live here.
QString executableDir();

// True when an X server is reachable (the test command starts Xvfb).
bool hasDisplay();

} // namespace test
