#include "app/Configer.h"
#include "app/FileCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringConverter>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <signal.h>
#include <unistd.h>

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

// The copy beside the file, replacing an older one. Made from the bytes read, never by opening
// the file again: what is in its place by now may be a FIFO.
bool copyAside(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(backupPath(path));
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}
// A process that ended without its normal close (a crash, a kill) leaves its private copy behind;
// the next store clears those whose process is gone. Another user's and a living process's stay.
void removeOrphanedCopies()
{
    static const QRegularExpression name(QStringLiteral("^marovel-settings-(\\d+)-[A-Za-z0-9]{6}$"));
    const QDir temp(QDir::tempPath());
    const QFileInfoList entries = temp.entryInfoList({QStringLiteral("marovel-settings-*")},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch() || entry.ownerId() != uint(::getuid()))
            continue;
        bool ok = false;
        const long long pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || pid != static_cast<long long>(static_cast<pid_t>(pid)))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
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
        // The store is never deleted; its private copy goes when the process ends normally (the
        // program itself ends through finishIfCreated and _exit).
        std::atexit([] {
            Configer *store = g_created.load();
            if (store && store->m_mutex.tryLock()) {
                store->m_mirror.reset();
                store->m_mutex.unlock();
            }
        });
    });
    return s_instance;
}

void Configer::syncIfCreated()
{
    if (Configer *store = g_created.load())
        store->sync();
}

void Configer::finishIfCreated()
{
    if (Configer *store = g_created.load()) {
        QMutexLocker lock(&store->m_mutex);
        store->syncChecked();
        // The private copy goes with the process; the settings object is never used again.
        store->m_mirror.reset();
    }
}

Configer::Configer(const QString &iniPath)
{
    adoptGuiThread(this);
    openFile(iniPath);
    qDebug() << "配置文件最终路径：" << m_path;
}

void Configer::openFile(const QString &iniPath)
{
    // What the settings object still holds reaches the file it came from, as its destruction
    // would have written it there; then it goes, before the copy it works on.
    if (m_settings && m_mirror && !m_detached) {
        m_settings->sync();
        push();
    }
    delete m_settings;
    m_settings = nullptr;
    m_mirror.reset();
    m_path = iniPath;
    m_written = false;
    m_detached = false;
    m_known.reset();
    // The settings object opens its file by name whenever it reads or writes it: a FIFO put in
    // the place of "CameraConfig.ini", at start or while the program runs, would hold the GUI
    // thread in that open for good (and a signal to end the program with it). So it is given a
    // private copy of its own, and only this store touches the real file: read through a check of
    // what was opened, written by replacing it whole.
    QByteArray bytes;
    const LoadableRead found = readLoadableFile(iniPath, kMaxFileBytes, bytes);
    if (found != LoadableRead::Read && found != LoadableRead::Missing) {
        qWarning() << "[Configer] 配置文件不是可读的普通文件或大于" << kMaxFileBytes
                   << "字节, 未读取也不会改写, 本次运行使用默认值:" << iniPath;
        m_detached = true;
        // A settings object without a file keeps what it is given in memory and writes nothing.
        openSettings(QString());
        return;
    }
    if (found == LoadableRead::Read) {
        if (convertFromUtf16(bytes))
            m_written = true; // the copy holds the file as the user left it; no later copy replaces it
        m_known = bytes;
    }
    removeOrphanedCopies();
    m_mirror = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                               + QStringLiteral("/marovel-settings-%1-XXXXXX").arg(::getpid()));
    if (!m_mirror->isValid() || !writeMirror(m_known)) {
        qWarning() << "[Configer] 无法建立配置的工作副本, 未改写配置文件, 本次运行使用默认值:" << iniPath;
        m_detached = true;
        m_mirror.reset();
        openSettings(QString());
        return;
    }
    openSettings(mirrorPath());
}

QString Configer::mirrorPath() const
{
    return m_mirror ? m_mirror->filePath(QStringLiteral("CameraConfig.ini")) : QString();
}

// The settings object rereads its file before it writes when the file's size or time differs
// from what it last saw; the copy is given another time, so that a change of the same size made
// within the same instant is read too. It is replaced whole and under the settings object's own
// lock: the object may be flushing it from the event loop while a worker thread gets here, and
// must never read half of it.
bool Configer::writeMirror(const std::optional<QByteArray> &bytes)
{
    const QString path = mirrorPath();
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.lock();
    if (!bytes)
        return !QFileInfo::exists(path) || QFile::remove(path);
    const QFileInfo before(path);
    const QDateTime earlier = before.exists() ? before.lastModified().addSecs(-1) : QDateTime();
    QSaveFile out(path);
    // Flushed first: a write after the time is set would set it again.
    if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.flush())
        return false;
    if (earlier.isValid())
        out.setFileTime(earlier, QFileDevice::FileModificationTime);
    return out.commit();
}

// What is on disk now, taken into the copy when someone else changed it: the settings object
// then rereads it and keeps this run's changes over it, as it would with the file itself. False
// when the file can no longer be read safely; the store then lets it be for the rest of the run.
bool Configer::pull()
{
    if (m_detached)
        return false;
    QByteArray bytes;
    const LoadableRead found = readLoadableFile(m_path, kMaxFileBytes, bytes);
    if (found == LoadableRead::Missing) {
        if (m_known && !writeMirror(std::nullopt))
            return false;
        m_known.reset();
        return true;
    }
    // A folder cannot hold anyone up; the write that cannot reach it says so.
    if (found == LoadableRead::NotAFile && QFileInfo(m_path).isDir())
        return true;
    if (found != LoadableRead::Read) {
        m_detached = true;
        qWarning() << "[Configer] 配置文件已不是可读的普通文件或大于" << kMaxFileBytes
                   << "字节, 本次运行不再读取或改写, 设置只保存在内存中:" << m_path;
        return false;
    }
    if (m_known == bytes)
        return true;
    if (!writeMirror(bytes))
        return false;
    m_known = bytes;
    return true;
}

// The copy, as the settings object last wrote it, replaces the file when it differs. The file
// is never opened: a new one is written beside it and renamed over it.
void Configer::push()
{
    QFile mirror(mirrorPath());
    if (!mirror.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = mirror.readAll();
    mirror.close();
    if (m_known == bytes)
        return;
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        qWarning() << "[Configer] 配置写入失败:" << m_path << out.errorString();
        return;
    }
    m_known = bytes;
}

// The INI reader takes the file as UTF-8: of a file saved as UTF-16 (as Windows editors offer)
// it reads no key at all, so the user's port, language and log switch would be ignored and then
// lost with the first write. Such a file is copied aside and turned into UTF-8 before it is read.
bool Configer::convertFromUtf16(QByteArray &bytes)
{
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
    if (!copyAside(m_path, bytes)) {
        qWarning() << "[Configer] 配置文件为 UTF-16 文本, 备份失败, 未转换:" << m_path << "->" << backup;
        return false;
    }
    QSaveFile out(m_path);
    const QByteArray utf8 = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(utf8) != utf8.size() || !out.commit()) {
        qWarning() << "[Configer] 配置文件为 UTF-16 文本, 已备份, 转为 UTF-8 失败:" << m_path << "->" << backup;
        return true;
    }
    bytes = utf8;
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
    // Someone else's change to the file reaches the copy before this run's change is made.
    if (!pull() || m_written)
        return;
    m_written = true;
    if (!m_known || !rewriteWouldLoseContent(*m_known))
        return;
    const QString backup = backupPath(m_path);
    if (copyAside(m_path, *m_known))
        qWarning() << "[Configer] 配置文件含有无法保留的内容 (注释、无法解析的行或非 UTF-8 文本), 改写前已备份:" << m_path
                   << "->" << backup;
    else
        qWarning() << "[Configer] 配置文件含有无法保留的内容, 备份失败:" << m_path << "->" << backup;
}

void Configer::syncChecked()
{
    // Refused at the start or since, with a warning; nothing is to reach it.
    if (!pull())
        return;
    m_settings->sync();
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        qWarning() << "[Configer] 配置写入失败:" << m_path;
        return;
    case QSettings::FormatError: {
        // The settings object keeps reporting the unparseable lines it read at start for the rest
        // of the run, which would hide a failed write. Once the rewrite has dropped them from the
        // copy, a settings object opened anew reports writes again.
        QFile copy(mirrorPath());
        if (copy.open(QIODevice::ReadOnly) && !rewriteWouldLoseContent(copy.readAll())) {
            openSettings(mirrorPath());
        } else {
            qWarning() << "[Configer] 配置写入失败:" << m_path;
            return;
        }
        break;
    }
    }
    push();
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
