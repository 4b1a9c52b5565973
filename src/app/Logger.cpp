#include "app/Logger.h"

#include "app/Configer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
#include <QStringList>
#include <cstdio>

namespace {
// Qt may warn from inside Logger::write (a file error, say); that message must not re-enter the
// log's mutex on the same thread.
thread_local bool t_inHandler = false;

const char kByteOrderMark[] = "\xEF\xBB\xBF";

const char *tagFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "[D]";
    case QtWarningMsg: return "[W]";
    case QtCriticalMsg: return "[C]";
    case QtFatalMsg: return "[F]";
    case QtInfoMsg:
    default: return "[I]";
    }
}
} // namespace

Logger &Logger::instance()
{
    // Never destroyed: the process ends without destructors, and a message may still arrive from
    // a worker thread while static objects would be torn down.
    static Logger *s_logger = new Logger;
    return *s_logger;
}

Logger::Logger()
    : m_file(QCoreApplication::applicationDirPath() + QStringLiteral("/log.txt"))
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning("Could not open log file.");
        return;
    }
    m_stream.setDevice(&m_file);
    m_stream.setEncoding(QStringConverter::Utf8);
    // Only a new or emptied file gets the mark; an appended file already starts with one.
    if (m_file.size() == 0) {
        m_file.write(kByteOrderMark);
        m_file.flush();
    }
}

void Logger::write(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return;
    m_stream << '[' << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << "] "
             << text << '\n';
    m_stream.flush();
}

void Logger::clear()
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return;
    m_stream.flush();
    m_file.resize(0);
    m_file.write(kByteOrderMark);
    m_file.flush();
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const char *tag = tagFor(type);
    if (!t_inHandler) {
        t_inHandler = true;
        Logger::instance().write(QString::fromLatin1(tag) + QLatin1Char(' ') + message);
        t_inHandler = false;
    }
    std::fprintf(stderr, "%s %s\n", tag, message.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::fflush(stderr);
}

bool isPerfEnabled()
{
    if (qEnvironmentVariableIntValue("CAMERA_PERF") > 0)
        return true;
    return Configer::instance()->getBool(QStringLiteral("Perf/Enable"), false);
}

void appendPerfLog(const QString &line)
{
    static QMutex s_mutex;
    QMutexLocker lock(&s_mutex);
    static QSettings *s_store =
        new QSettings(QCoreApplication::applicationDirPath() + QStringLiteral("/log.ini"), QSettings::IniFormat);
    QStringList lines = s_store->value(QStringLiteral("Perf/Log"), QString()).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.append(line);
    while (lines.size() > 120)
        lines.removeFirst();
    s_store->setValue(QStringLiteral("Perf/Log"), lines.join(QLatin1Char('\n')));
    s_store->sync();
}
