#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

// Installs the interface translation "translations/Paxtellino_<lang>.qm" found beside the
// executable. Without a translation the interface shows its Chinese source texts. Qt's own texts
// (standard buttons, file dialogs) follow the language too, from Qt's translations of the system;
// where those are not installed they stay in English.
class TranslationManager : public QObject {
    Q_OBJECT
public:
    static TranslationManager &instance();

    // The languages the interface is translated into ("zh", "en"); any other name is refused
    // before it becomes part of a file path.
    static bool isAvailable(const QString &lang);

    bool loadLanguage(const QString &lang);
    bool applyLanguage(const QString &lang);

    // The language last installed; empty until a load succeeds.
    QString language() const { return m_language; }

signals:
    void languageChanged(const QString &lang);

private:
    TranslationManager() = default;

    // Qt's own texts are looked up after ours, so it is installed first.
    bool applyQtLanguage(const QString &lang);

    QTranslator m_translator;
    QTranslator m_qtTranslator;
    QString m_language;
    QString m_folder;
};
