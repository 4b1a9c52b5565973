#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

// The short notice that a recording (kind 0) or a photo (any other kind) is finished, with a
// link that opens the folder holding it. Closes itself after the time given to showToast and
// deletes itself when closed.
class CompletionToastWidget : public QWidget {
    Q_OBJECT
public:
    CompletionToastWidget(QWidget *parent, int kind, const QString &path);

    void showToast(int durationMs);

    int kind() const { return m_kind; }
    QString folderPath() const { return m_folderPath; }
    QLabel *messageLabel() const { return m_messageLabel; }

public slots:
    void onLinkActivated(QString link);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_kind = 0;
    QString m_folderPath;
    QLabel *m_messageLabel = nullptr;
    QTimer *m_closeTimer = nullptr;
};
