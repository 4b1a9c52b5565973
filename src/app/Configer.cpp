#include "app/Configer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStringConverter>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <mutex>

namespace {
QString defaultIniPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/CameraConfig.ini");
}

template <typename T>
T convert(const QVariant &v);
template <>
bool convert<bool>(const QVariant &v) { return v.toBool(); }
template <>
int convert<int>(const QVariant &v) { return v.toInt(); }
template <>
double convert<double>(const QVariant &v) { return v.toDouble(); }
template <>
QString convert<QString>(const QVariant &v) { return v.toString(); }
} // namespace

namespace {
std::atomic<Configer *> g_created{nullptr};

// The settings object writes changed values from a deferred update event; that event must reach
// the GUI thread's loop even when the store was first used on a worker thread, which has none.
void adoptGuiThread(QObject *object)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

// Whether rewriting the file through the settings object would lose something the user wrote:
// the INI writer keeps sections, keys and values only, and reads the file as UTF-8.
bool rewriteWouldLoseContent(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return true;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString section;
    QSet<QString> keys;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            return true; // a comment
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return true;
            section = line;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return true; // neither a section nor a key: dropped
        // A semicolon outside quotes starts a comment that the reader drops from the value.
        bool quoted = false;
        for (qsizetype i = eq + 1; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (c == QLatin1Char(';') && !quoted)
                return true;
        }
        // Of a key given twice only the last value survives.
        const QString key = section + line.left(eq).trimmed();
        if (keys.contains(key))
            return true;
        keys.insert(key);
    }
    return false;
}
} // namespace

Configer *Configer::instance()
{
    // Never deleted: the process ends without running destructors.
    static Configer *s_instance = nullptr;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        s_instance = new Configer(defaultIniPath());
        g_created.store(s_instance);
    });
    return s_instance;
}

void Configer::syncIfCreated()
{
    if (Configer *store = g_created.load())
        store->sync();
}

Configer::Configer(const QString &iniPath)
{
    adoptGuiThread(this);
    openSettings(iniPath);
    qDebug() << "配置文件最终路径：" << m_settings->fileName();
}

void Configer::openSettings(const QString &iniPath)
{
    delete m_settings;
    m_settings = new QSettings(iniPath, QSettings::IniFormat);
    adoptGuiThread(m_settings);
}

Configer::~Configer()
{
    delete m_settings;
}

void Configer::resetForTesting(const QString &iniPath)
{
    QMutexLocker lock(&m_mutex);
    openSettings(iniPath);
    m_written = false;
}

QString Configer::filePath() const
{
    return m_settings->fileName();
}

void Configer::sync()
{
    QMutexLocker lock(&m_mutex);
    syncChecked();
}

// The settings object rewrites the whole file from what it understood of it. Before it does so
// for the first time in a run, a file holding more than that is copied aside, once.
void Configer::beforeFirstWrite()
{
    if (m_written)
        return;
    m_written = true;
    const QString path = m_settings->fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !rewriteWouldLoseContent(file.readAll()))
        return;
    file.close();
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    if (QFile::copy(path, backup))
        qWarning() << "[Configer] 配置文件含有无法保留的内容 (注释、无法解析的行或非 UTF-8 文本), 改写前已备份:" << path
                   << "->" << backup;
    else
        qWarning() << "[Configer] 配置文件含有无法保留的内容, 备份失败:" << path << "->" << backup;
}

void Configer::syncChecked()
{
    m_settings->sync();
    switch (m_settings->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        qWarning() << "[Configer] 配置写入失败:" << m_settings->fileName();
        return;
    case QSettings::FormatError: {
        // The settings object keeps reporting the unparseable lines it read at start for the rest
        // of the run, which would hide a failed write. Once the rewrite has dropped them from the
        // file, a settings object opened anew reports writes again.
        const QString path = m_settings->fileName();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && !rewriteWouldLoseContent(file.readAll()))
            openSettings(path);
        else
            qWarning() << "[Configer] 配置写入失败:" << path;
        return;
    }
    }
}

void Configer::writeSplit(const QString &key, const QVariant &value)
{
    beforeFirstWrite();
    const QStringList parts = key.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() == 1) {
        m_settings->setValue(parts.first(), value);
    } else {
        m_settings->beginGroup(parts.first());
        m_settings->setValue(parts.mid(1).join(QLatin1Char('/')), value);
        m_settings->endGroup();
    }
    syncChecked();
}

template <typename T>
T Configer::get(const QString &key, const T &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings->contains(key)) {
        beforeFirstWrite();
        m_settings->setValue(key, QVariant::fromValue(defaultValue));
        syncChecked();
        return defaultValue;
    }
    const QVariant value = m_settings->value(key);
    if (value.isNull()) {
        writeSplit(key, QVariant::fromValue(defaultValue));
        return defaultValue;
    }
    return convert<T>(value);
}

template <typename T>
void Configer::set(const QString &key, const T &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_settings->value(key).isNull()) {
        writeSplit(key, QVariant::fromValue(value));
        return;
    }
    beforeFirstWrite();
    m_settings->setValue(key, QVariant::fromValue(value));
    // The settings object flushes this change from the event loop on its own and tells nobody
    // when that fails; a check queued behind its flush does.
    QMetaObject::invokeMethod(this, [this] {
        QMutexLocker lock(&m_mutex);
        syncChecked();
    }, Qt::QueuedConnection);
}

bool Configer::getBool(const QString &key, bool defaultValue) { return get<bool>(key, defaultValue); }
int Configer::getInt(const QString &key, int defaultValue) { return get<int>(key, defaultValue); }
double Configer::getDouble(const QString &key, double defaultValue) { return get<double>(key, defaultValue); }
QString Configer::getString(const QString &key, const QString &defaultValue) { return get<QString>(key, defaultValue); }
void Configer::setInt(const QString &key, int value) { set<int>(key, value); }
void Configer::setString(const QString &key, const QString &value) { set<QString>(key, value); }
