#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QtGlobal>

// The diagnostic log "log.txt" beside the executable: UTF-8 with a byte-order mark, one
// time-stamped line per message.
class Logger : public QObject {
    Q_OBJECT
public:
    static Logger &instance();

    void write(const QString &text);
    void clear();
    bool isOpen() const { return m_file.isOpen(); }

private:
    Logger();

    QFile m_file;
    QTextStream m_stream;
    QMutex m_mutex;
};

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Performance lines are wanted when CAMERA_PERF is greater than 0 or "Perf/Enable" is true.
bool isPerfEnabled();
// Adds one line to the rolling store of the last 120 performance lines in "log.ini".
void appendPerfLog(const QString &line);
