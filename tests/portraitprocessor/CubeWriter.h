#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <opencv2/core.hpp>

// ".cube" tables for the tests, generated from a colour mapping on the unit cube.
namespace cube {

// (red, green, blue) in 0..1 to the table entry (red, green, blue).
using Mapping = std::function<cv::Vec3f(float r, float g, float b)>;

cv::Vec3f identity(float r, float g, float b);

// The N³ data rows (red fastest, then green, then blue), without the last `dropRows` rows.
QStringList dataRows(int n, const Mapping &mapping, int dropRows = 0);
// The usual file: a title, the size line, the data.
QStringList table(int n, const Mapping &mapping = identity, int dropRows = 0);

// Writes the lines, joined by `eol`, to `dir`/`name` and returns the path.
QString write(const QString &dir, const QString &name, const QStringList &lines, const char *eol = "\n");

} // namespace cube
