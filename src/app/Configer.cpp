#include "app/Configer.h"
#include "app/FileCheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringConverter>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <mutex>
#include <optional>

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

QString backupPath(const QString &path)
{
    return path + QStringLiteral(".bak");
}

// The copy beside the file, replacing an older one.
bool copyAside(const QString &path)
{
    const QString backup = backupPath(path);
    QFile::remove(backup);
    return QFile::copy(path, backup);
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
    openFile(iniPath);
    qDebug() << "配置文件最终路径：" << m_path;
}

void Configer::openFile(const QString &iniPath)
{
    m_path = iniPath;
    m_written = false;
    m_detached = false;
    // The settings object opens whatever the path names and reads it whole, on the GUI thread at
    // start: a FIFO there would hold the start for good and a link to a device would be read
    // without end. Writing would block on a FIFO just the same.
    if (QFileInfo::exists(iniPath) && !isLoadableFile(iniPath, kMaxFileBytes)) {
        qWarning() << "[Configer] 配置文件不是可读的普通文件或大于" << kMaxFileBytes
                   << "字节, 未读取也不会改写, 本次运行使用默认值:" << iniPath;
        m_detached = true;
        // A settings object without a file keeps what it is given in memory and writes nothing.
        openSettings(QString());
        return;
    }
    if (convertFromUtf16())
        m_written = true; // the copy holds the file as the user left it; no later copy replaces it
    openSettings(iniPath);
}

// The INI reader takes the file as UTF-8: of a file saved as UTF-16 (as Windows editors offer)
// it reads no key at all, so the user's port, language and log switch would be ignored and then
// lost with the first write. Such a file is copied aside and turned into UTF-8 before it is read.
bool Configer::convertFromUtf16()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
    if (!encoding || (*encoding != QStringConverter::Utf16LE && *encoding != QStringConverter::Utf16BE))
        return false;
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(bytes);
    // Text that is not whole UTF-16 is left as it is; the copy before the first write still
    // keeps it.
    if (decoder.hasError())
        return false;
    const QString backup = backupPath(m_path);
    if (!copyAside(m_path)) {
        qWarning() << "[Configer] 配置文件为 UTF-16 文本, 备份失败, 未转换:" << m_path << "->" << backup;
        return false;
    }
    QSaveFile out(m_path);
    const QByteArray utf8 = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(utf8) != utf8.size() || !out.commit()) {
        qWarning() << "[Configer] 配置文件为 UTF-16 文本, 已备份, 转为 UTF-8 失败:" << m_path << "->" << backup;
        return true;
    }
    qWarning() << "[Configer] 配置文件为 UTF-16 文本, 已备份并转为 UTF-8:" << m_path << "->" << backup;
    return true;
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
    openFile(iniPath);
}

QString Configer::filePath() const
{
    return m_path;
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
    if (m_written || m_detached)
        return;
    m_written = true;
    const QString path = m_path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !rewriteWouldLoseContent(file.readAll()))
        return;
    file.close();
    const QString backup = backupPath(path);
    if (copyAside(path))
        qWarning() << "[Configer] 配置文件含有无法保留的内容 (注释、无法解析的行或非 UTF-8 文本), 改写前已备份:" << path
                   << "->" << backup;
    else
        qWarning() << "[Configer] 配置文件含有无法保留的内容, 备份失败:" << path << "->" << backup;
}

void Configer::syncChecked()
{
    // Refused at the start, with a warning; nothing is to reach it.
    if (m_detached)
        return;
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
        const QString path = m_path;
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
T Configer::read(const QString &key, const T &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    const QVariant value = m_settings->value(key);
    return value.isNull() ? defaultValue : convert<T>(value);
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
bool Configer::readBool(const QString &key, bool defaultValue) { return read<bool>(key, defaultValue); }
QString Configer::readString(const QString &key, const QString &defaultValue) { return read<QString>(key, defaultValue); }
void Configer::setBool(const QString &key, bool value) { set<bool>(key, value); }
void Configer::setInt(const QString &key, int value) { set<int>(key, value); }
void Configer::setString(const QString &key, const QString &value) { set<QString>(key, value); }
