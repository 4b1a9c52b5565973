#pragma once

#include <QDialog>
#include <QSize>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Asks for a scene's name when a scene is saved. OK reports the field's text exactly (an empty
// text included) and hides; Cancel only hides. Return is OK, Escape is Cancel. The creator
// decides modality and lifetime.
class InputSceneNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit InputSceneNameDialog(QWidget *parent = nullptr);

    void setSceneName(const QString &name);

    QLineEdit *nameEdit() const { return m_nameEdit; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

signals:
    void sig_sceneName(QString str);

private:
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_promptLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLabel *m_buttonRow = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QSize m_dialogSize{320, 220};
};
