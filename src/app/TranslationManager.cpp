#include "app/TranslationManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

TranslationManager &TranslationManager::instance()
{
    static TranslationManager s_instance;
    return s_instance;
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

bool TranslationManager::applyLanguage(const QString &lang)
{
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
