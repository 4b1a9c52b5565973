#include "app/Configer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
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
    : m_settings(new QSettings(iniPath, QSettings::IniFormat))
{
    adoptGuiThread(this);
    adoptGuiThread(m_settings);
    qDebug() << "配置文件最终路径：" << m_settings->fileName();
}

Configer::~Configer()
{
    delete m_settings;
}

void Configer::resetForTesting(const QString &iniPath)
{
    QMutexLocker lock(&m_mutex);
    delete m_settings;
    m_settings = new QSettings(iniPath, QSettings::IniFormat);
    adoptGuiThread(m_settings);
}

QString Configer::filePath() const
{
    return m_settings->fileName();
}

void Configer::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

void Configer::writeSplit(const QString &key, const QVariant &value)
{
    const QStringList parts = key.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() == 1) {
        m_settings->setValue(parts.first(), value);
        m_settings->sync();
        return;
    }
    m_settings->beginGroup(parts.first());
    m_settings->setValue(parts.mid(1).join(QLatin1Char('/')), value);
    m_settings->sync();
    m_settings->endGroup();
}

template <typename T>
T Configer::get(const QString &key, const T &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings->contains(key)) {
        m_settings->setValue(key, QVariant::fromValue(defaultValue));
        m_settings->sync();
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
    m_settings->setValue(key, QVariant::fromValue(value));
}

bool Configer::getBool(const QString &key, bool defaultValue) { return get<bool>(key, defaultValue); }
int Configer::getInt(const QString &key, int defaultValue) { return get<int>(key, defaultValue); }
double Configer::getDouble(const QString &key, double defaultValue) { return get<double>(key, defaultValue); }
QString Configer::getString(const QString &key, const QString &defaultValue) { return get<QString>(key, defaultValue); }
void Configer::setInt(const QString &key, int value) { set<int>(key, value); }
void Configer::setString(const QString &key, const QString &value) { set<QString>(key, value); }
