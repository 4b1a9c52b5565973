/*
 * Builds a small dialog with a prompt, a name field and a button row, and hands the typed name
 * over by signal. Both buttons hide the dialog instead of accepting or rejecting it, so its result
 * code does not tell OK from Cancel; listeners must rely on sig_sceneName. Hiding destroys
 * nothing, so the same dialog can be shown again.
 */
#include "widgets/InputSceneNameDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Equal minimum and maximum sizes pin both buttons to one size, whatever the length of their
// translated captions.
const char *const kButtonStyle =
    "QPushButton { background-color: #2f2f2f; border-radius: 6px; color: white; font-size: 18px;"
    " border: 1px solid rgba(200,200,200,200); min-width: 80px; max-width: 80px; min-height: 28px;"
    " max-height: 28px; }"
    "QPushButton:hover { background-color: #cc2b2b; border: 1px solid #ff8080; }";

} // namespace

InputSceneNameDialog::InputSceneNameDialog(QWidget *parent) : QDialog(parent)
{
    setStyleSheet("QDialog { background-color:#1b1b1b; border:1px solid #bfbfbf; border-radius:10px; }"
                  "QLabel { color:#ffffff; background:transparent; }"
                  "QLineEdit { background:#111111; color:#ffffff; border:1px solid #8a8a8a; border-radius:6px; "
                  "padding:4px 8px; }"
                  "QLineEdit:focus { border:1px solid #d0d0d0; }"
                  "QPushButton { background:#2f2f2f; color:#ffffff; border:1px solid #9a9a9a; border-radius:6px; }"
                  "QPushButton:hover { background:#cc2b2b; border:1px solid #ff8080; color:#ffffff; }");

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(20);

    m_promptLabel = new QLabel(tr("请输入场景名称:"), this);
    m_promptLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_promptLabel->setStyleSheet("background-color:transparent;font-size: 20px;color:white;");

    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setFixedHeight(32);
    m_nameEdit->setPlaceholderText(tr("场景1"));
    m_nameEdit->setStyleSheet("background-color:transparent;font-size: 16px;color:white;border-radius: 6px;"
                              "border: 1 solid rgba(200,200,200,200);");

    // A label without text serves here as a plain container for the two buttons.
    m_buttonRow = new QLabel(this);
    m_buttonLayout = new QHBoxLayout(m_buttonRow);
    m_buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonLayout->setSpacing(0);
    m_cancelButton = new QPushButton(tr("取消"), m_buttonRow);
    // A style sheet set on the button itself wins over the dialog's QPushButton rules where both
    // set a property.
    m_cancelButton->setStyleSheet(kButtonStyle);
    m_okButton = new QPushButton(tr("确定"), m_buttonRow);
    m_okButton->setStyleSheet(kButtonStyle);
    m_buttonLayout->addWidget(m_cancelButton);
    m_buttonLayout->addWidget(m_okButton);
    // Cancel comes first in the row, and a dialog without a default gives Return to the first
    // button that may take it: a typed name would be dropped. Return confirms, Escape cancels.
    m_okButton->setDefault(true);

    m_layout->addWidget(m_promptLabel);
    m_layout->addWidget(m_nameEdit);
    m_layout->addWidget(m_buttonRow);

    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        // Emitted before hiding, so directly connected slots run while the dialog is still
        // visible.
        emit sig_sceneName(m_nameEdit->text());
        hide();
    });

    resize(m_dialogSize);
    // Changing window flags hides a widget that is already showing, so this belongs in the
    // constructor, before the first show.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("保存配置"));
}

// Replaces whatever the field holds. Text from an earlier use survives hiding, so a reused dialog
// shows it again unless this is called first.
void InputSceneNameDialog::setSceneName(const QString &name)
{
    m_nameEdit->setText(name);
}
