#include "app/TranslationManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

TranslationManager &TranslationManager::instance()
{
    static TranslationManager s_instance;
    return s_instance;
}

bool TranslationManager::isAvailable(const QString &lang)
{
    return lang == QLatin1String("zh") || lang == QLatin1String("en");
}

bool TranslationManager::loadLanguage(const QString &lang)
{
    m_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/translations/");
    if (!QDir(m_folder).exists()) {
        m_folder = QStringLiteral(":/translations/");
        qDebug() << "未找到外部翻译目录，使用嵌入式qrc：" << m_folder;
    }
    return applyLanguage(lang);
}

bool TranslationManager::applyQtLanguage(const QString &lang)
{
    QCoreApplication::removeTranslator(&m_qtTranslator);
    const QLocale locale(lang);
    // English is the language Qt's texts are written in.
    if (locale.language() == QLocale::English)
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qtbase_zh_CN.qm" for "zh"; a language without a country of its own ("fr") falls back to
    // the file of the language alone.
    if (!m_qtTranslator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        // Debian ships them apart from Qt itself; the interface works without, its dialogs' own
        // buttons and file dialogs stay in English.
        qWarning() << "加载 Qt 自带翻译失败 (Debian 软件包 qt6-translations-l10n 未安装?)："
                   << folder + QStringLiteral("/qtbase_") + locale.name() + QStringLiteral(".qm");
        return false;
    }
    QCoreApplication::installTranslator(&m_qtTranslator);
    qDebug() << "加载 Qt 自带翻译：" << m_qtTranslator.filePath();
    return true;
}

bool TranslationManager::applyLanguage(const QString &lang)
{
    if (!isAvailable(lang)) {
        // As a missing file would: the source texts, Qt's own in English.
        QCoreApplication::removeTranslator(&m_qtTranslator);
        QCoreApplication::removeTranslator(&m_translator);
        qWarning() << "加载翻译文件失败：没有这种语言" << lang;
        return false;
    }
    applyQtLanguage(lang);
    // Removed first so that loading the same language again never stacks a second copy.
    QCoreApplication::removeTranslator(&m_translator);
    const QString path = m_folder + QStringLiteral("/Paxtellino_") + lang + QStringLiteral(".qm");
    qDebug() << "加载翻译文件：" << path;
    // Empty (not null) delimiters and suffix: only this exact file counts, never a shorter
    // "Paxtellino.qm" or a doubled suffix.
    if (!m_translator.load(path, QString(), QStringLiteral(""), QStringLiteral(""))) {
        qWarning() << "加载翻译文件失败：" << path;
        return false;
    }
    QCoreApplication::installTranslator(&m_translator);
    m_language = lang;
    emit languageChanged(lang);
    return true;
}
