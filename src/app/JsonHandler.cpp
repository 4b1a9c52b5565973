#include "app/JsonHandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <fstream>
#include <ios>
#include <iterator>
#include <mutex>
#include <string>

namespace {
const char kByteOrderMark[] = "\xEF\xBB\xBF";

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}
} // namespace

JsonHandler *JsonHandler::instance()
{
    // Never deleted: the process ends without running destructors.
    static JsonHandler *s_instance = nullptr;
    static std::once_flag s_once;
    std::call_once(s_once, [] { s_instance = new JsonHandler; });
    return s_instance;
}

nlohmann::ordered_json JsonHandler::loadJson(const QString &path)
{
    if (path.isEmpty()) {
        qWarning() << "[JsonHandler] 加载JSON失败：路径为空";
        return nullptr;
    }
    if (!QFile::exists(path)) {
        qWarning() << "[JsonHandler] 加载JSON失败：文件不存在，路径：" << path;
        return nullptr;
    }
    {
        // Tells a folder or a file without read permission apart from a stream that fails later.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            qWarning() << "[JsonHandler] 加载JSON失败：文件无法打开，路径：" << path << "，错误：" << probe.errorString();
            return nullptr;
        }
    }

    std::string text;
    try {
        std::ifstream stream(QFile::encodeName(path).toStdString(), std::ios::in | std::ios::binary);
        if (!stream.is_open()) {
            qWarning() << "[JsonHandler] 加载JSON失败：宽字符流打开失败，路径：" << path;
            return nullptr;
        }
        stream.exceptions(std::ios::badbit);
        text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &e) {
        qWarning() << "[JsonHandler] 加载JSON失败：Windows宽字符流异常，路径：" << path << "，错误：" << errorText(e);
        return nullptr;
    } catch (const std::exception &e) {
        qWarning() << "[JsonHandler] 加载JSON失败：未知异常，路径：" << path << "，错误：" << errorText(e);
        return nullptr;
    }

    if (text.empty()) {
        qDebug() << "[JsonHandler] 加载JSON：文件为空，路径：" << path;
        return nullptr;
    }

    try {
        // The parser skips a leading byte-order mark itself.
        nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, true, false);
        if (document.is_null()) {
            qWarning() << "[JsonHandler] 加载JSON失败：解析结果为null，路径：" << path;
            return nullptr;
        }
        qDebug() << "[JsonHandler] JSON加载成功，路径：" << path << "，JSON类型：" << document.type_name();
        return document;
    } catch (const nlohmann::ordered_json::parse_error &e) {
        qWarning() << "[JsonHandler] 加载JSON失败：解析语法错误，路径：" << path << "，错误位置：" << e.byte
                   << "，错误：" << errorText(e);
    } catch (const std::exception &e) {
        qWarning() << "[JsonHandler] 加载JSON失败：未知异常，路径：" << path << "，错误：" << errorText(e);
    }
    return nullptr;
}

bool JsonHandler::saveJson(const nlohmann::ordered_json &document, const QString &path)
{
    if (path.isEmpty()) {
        qWarning() << "[JsonHandler] 保存JSON失败：目标路径为空";
        return false;
    }

    const bool existed = QFile::exists(path);
    if (!existed) {
        const QDir parent = QFileInfo(path).absoluteDir();
        if (!parent.exists() && !QDir().mkpath(parent.absolutePath())) {
            qWarning() << "[JsonHandler] 保存JSON失败：父目录创建失败，路径：" << path;
            return false;
        }
    }

    // Serialised before anything is written, so a document that cannot be written never touches
    // the file on disk.
    std::string text;
    try {
        text = document.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::exception &e) {
        qWarning() << "[JsonHandler] 保存JSON失败：JSON序列化异常，路径：" << path << "，错误：" << errorText(e);
        return false;
    } catch (const std::exception &e) {
        qWarning() << "[JsonHandler] 保存JSON失败：未知异常，路径：" << path << "，错误：" << errorText(e);
        return false;
    }
    if (text.empty()) {
        qWarning() << "[JsonHandler] 保存JSON失败：JSON内容为空";
        return false;
    }

    // Written to a temporary file beside the target and renamed over it only when every byte is
    // on disk: a full disk or a crash mid-write keeps the previous scenes intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (existed)
            qWarning() << "[JsonHandler] 保存JSON失败：宽字符流打开失败，路径：" << path;
        else
            qWarning() << "[JsonHandler] 保存JSON失败：文件创建失败，路径：" << path << "，错误：" << file.errorString();
        return false;
    }
    const qint64 size = static_cast<qint64>(text.size());
    const bool written = file.write(kByteOrderMark, 3) == 3 && file.write(text.data(), size) == size;
    if (!written || !file.commit()) {
        qWarning() << "[JsonHandler] 保存JSON失败：文件流异常，路径：" << path << "，错误：" << file.errorString();
        file.cancelWriting();
        return false;
    }
    qDebug() << "[JsonHandler] JSON保存成功，路径：" << path;
    return true;
}
