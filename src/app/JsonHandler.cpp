#include "app/JsonHandler.h"

#include "app/FileCheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {
const char kByteOrderMark[] = "\xEF\xBB\xBF";

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A short write is no error yet: the system reports why (a full disk, say) only on the next try,
// so the rest is written until every byte is out or a write fails outright.
bool writeAll(QSaveFile &file, const char *data, size_t size, int failWith, JsonHandler::SaveFailure &failure)
{
    size_t done = 0;
    while (done < size) {
        if (failWith != 0) {
            failure.error = failWith;
            failure.cause = QString::fromLocal8Bit(std::strerror(failWith));
            return false;
        }
        const qint64 n = file.write(data + done, static_cast<qint64>(size - done));
        if (n <= 0) {
            // Taken before anything else can overwrite it.
            failure.error = errno;
            failure.cause = file.errorString();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool flushed(QSaveFile &file, JsonHandler::SaveFailure &failure)
{
    if (file.flush())
        return true;
    failure.error = errno;
    failure.cause = file.errorString();
    return false;
}

// Documents are copied, compared and written by recursion; a file nested tens of thousands of
// levels deep would overflow the stack there, long after it parsed. No file of ours comes near
// this depth.
constexpr int kMaxNestingDepth = 256;

// The 1-based byte position of the bracket that opens one level too many, or 0. Brackets inside
// strings do not count; the text need not be valid JSON.
size_t excessNestingAt(const std::string &text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth)
                return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return 0;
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

nlohmann::ordered_json JsonHandler::loadJson(const QString &path, qint64 maxBytes, LoadableRead *how)
{
    if (path.isEmpty()) {
        qWarning() << "[JsonHandler] 加载JSON失败：路径为空";
        return nullptr;
    }
    // Read without waiting on whatever is in the file's place when it is opened: a FIFO put there
    // after the caller looked at the path would hold the caller for good.
    QByteArray bytes;
    int error = 0;
    const LoadableRead outcome = readLoadableFile(path, maxBytes, bytes, &error);
    if (how)
        *how = outcome;
    switch (outcome) {
    case LoadableRead::Read:
        break;
    case LoadableRead::Missing:
        qWarning() << "[JsonHandler] 加载JSON失败：文件不存在，路径：" << path;
        return nullptr;
    case LoadableRead::NotAFile:
        qWarning() << "[JsonHandler] 加载JSON失败：不是普通文件，未读取，路径：" << path;
        return nullptr;
    case LoadableRead::TooLarge:
        qWarning() << "[JsonHandler] 加载JSON失败：文件大于" << maxBytes << "字节，未读取，路径：" << path;
        return nullptr;
    case LoadableRead::Unreadable:
        qWarning() << "[JsonHandler] 加载JSON失败：文件无法打开，路径：" << path << "，错误："
                   << QString::fromLocal8Bit(std::strerror(error));
        return nullptr;
    }
    const std::string text = bytes.toStdString();

    if (text.empty()) {
        qDebug() << "[JsonHandler] 加载JSON：文件为空，路径：" << path;
        return nullptr;
    }

    if (const size_t at = excessNestingAt(text)) {
        qWarning() << "[JsonHandler] 加载JSON失败：解析语法错误，路径：" << path << "，错误位置：" << at
                   << "，错误：" << QStringLiteral("嵌套超过 %1 层").arg(kMaxNestingDepth);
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

bool JsonHandler::saveJson(const nlohmann::ordered_json &document, const QString &path, SaveFailure *failure,
                           int failWritesWith)
{
    SaveFailure ignored;
    SaveFailure &why = failure ? *failure : ignored;
    why = SaveFailure();
    if (path.isEmpty()) {
        why.cause = QStringLiteral("empty path");
        qWarning() << "[JsonHandler] 保存JSON失败：目标路径为空";
        return false;
    }

    const bool existed = QFile::exists(path);
    if (!existed) {
        const QDir parent = QFileInfo(path).absoluteDir();
        if (!parent.exists() && !QDir().mkpath(parent.absolutePath())) {
            why.error = errno;
            why.cause = QString::fromLocal8Bit(std::strerror(why.error));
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
        why.cause = errorText(e);
        qWarning() << "[JsonHandler] 保存JSON失败：JSON序列化异常，路径：" << path << "，错误：" << why.cause;
        return false;
    } catch (const std::exception &e) {
        why.cause = errorText(e);
        qWarning() << "[JsonHandler] 保存JSON失败：未知异常，路径：" << path << "，错误：" << why.cause;
        return false;
    }
    if (text.empty()) {
        why.cause = QStringLiteral("empty document");
        qWarning() << "[JsonHandler] 保存JSON失败：JSON内容为空";
        return false;
    }

    // Written to a temporary file beside the target and renamed over it only when every byte is
    // on disk: a full disk or a crash mid-write keeps the previous scenes intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        why.error = errno;
        why.cause = file.errorString();
        if (existed)
            qWarning() << "[JsonHandler] 保存JSON失败：宽字符流打开失败，路径：" << path;
        else
            qWarning() << "[JsonHandler] 保存JSON失败：文件创建失败，路径：" << path << "，错误：" << why.cause;
        return false;
    }
    // The cause is taken where the write fails: once the save gives up, the file only has a
    // generic text left ("Unknown error").
    const bool written = writeAll(file, kByteOrderMark, 3, failWritesWith, why)
                         && writeAll(file, text.data(), text.size(), failWritesWith, why) && flushed(file, why);
    if (!written || !file.commit()) {
        if (why.cause.isEmpty()) {
            why.error = errno;
            why.cause = file.errorString();
        }
        qWarning() << "[JsonHandler] 保存JSON失败：文件流异常，路径：" << path << "，错误：" << why.cause;
        file.cancelWriting();
        return false;
    }
    qDebug() << "[JsonHandler] JSON保存成功，路径：" << path;
    return true;
}
