#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

// Installs the interface translation "translations/Paxtellino_<lang>.qm" found beside the
// executable. Without a translation the interface shows its Chinese source texts.
class TranslationManager : public QObject {
    Q_OBJECT
public:
    static TranslationManager &instance();

    bool loadLanguage(const QString &lang);
    bool applyLanguage(const QString &lang);

    // The language last installed; empty until a load succeeds.
    QString language() const { return m_language; }

signals:
    void languageChanged(const QString &lang);

private:
    TranslationManager() = default;

    QTranslator m_translator;
    QString m_language;
    QString m_folder;
};
