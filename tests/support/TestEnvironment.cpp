/*
 * Finds the tests' folders and display afresh on each call, from environment variables and the
 * running executable.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace test {

QString sourceDir()
{
    return qEnvironmentVariable("MAROVEL_SOURCE_DIR");
}

QString sourcePath(const QString &relative)
{
    return QDir(sourceDir()).filePath(relative);
}

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath() needs an application object; without one, the resolved link loses its
    // last component, so /a/b/t gives /a/b.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace test
