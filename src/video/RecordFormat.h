#pragma once

#include <QMediaFormat>
#include <QString>

// A record-format setting turned into what the recorder is given.
struct RecordFormat {
    QMediaFormat format;   // container, H.264, AAC
    QString extension;     // file-extension override
};

// "mov" and "mkv" (trimmed, in any case) select QuickTime and Matroska; anything else MPEG-4.
RecordFormat recordFormatFromText(const QString &text);

// The extension a container gets when no override is set.
QString extensionForContainer(QMediaFormat::FileFormat container);
