#include "app/JsonHandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <mutex>

JsonHandler *JsonHandler::instance()
{
    static JsonHandler *s_instance = nullptr;
    static std::once_flag s_once;
    std::call_once(s_once, [] { s_instance = new JsonHandler; });
    return s_instance;
}

nlohmann::ordered_json JsonHandler::loadJson(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    try {
        return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("[JsonHandler] 加载JSON失败：解析语法错误，路径：") + path;
        return nullptr;
    }
}

bool JsonHandler::saveJson(const nlohmann::ordered_json &document, const QString &path)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = document.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    file.write("\xEF\xBB\xBF");
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}
