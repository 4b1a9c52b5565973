/*
 * Samples a mapping on an even grid into the text of a .cube table and stores lines in a file.
 * table puts two header lines before dataRows, while write takes whatever lines it is given, so
 * incomplete tables can be stored too.
 */
#include "CubeWriter.h"

#include <QFile>

namespace cube {

cv::Vec3f identity(float r, float g, float b)
{
    return cv::Vec3f(r, g, b);
}

QStringList dataRows(int n, const Mapping &mapping, int dropRows)
{
    QStringList rows;
    // For n = 3 the grid values are 0, 0.5 and 1; n = 1 samples just 0 and avoids a division by
    // zero.
    const float scale = n > 1 ? 1.0f / float(n - 1) : 0.0f;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const cv::Vec3f e = mapping(float(r) * scale, float(g) * scale, float(b) * scale);
                rows << QStringLiteral("%1 %2 %3").arg(e[0], 0, 'f', 6).arg(e[1], 0, 'f', 6).arg(e[2], 0, 'f', 6);
            }
    for (int i = 0; i < dropRows && !rows.isEmpty(); ++i)
        rows.removeLast();
    return rows;
}

QStringList table(int n, const Mapping &mapping, int dropRows)
{
    return QStringList{QStringLiteral("TITLE \"generated\""), QStringLiteral("LUT_3D_SIZE %1").arg(n)}
        + dataRows(n, mapping, dropRows);
}

QString write(const QString &dir, const QString &name, const QStringList &lines, const char *eol)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    // The path is returned even when the open fails.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(lines.join(QLatin1String(eol)).toUtf8() + eol);
    return path;
}

} // namespace cube
