/*
 * Turns a setting's text into container, codecs and extension, and separately maps a container to
 * an extension; neither function keeps state.
 */
#include "video/RecordFormat.h"

RecordFormat recordFormatFromText(const QString &text)
{
    const QString key = text.trimmed().toLower();
    RecordFormat result;
    result.format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    result.format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    if (key == QLatin1String("mov")) {
        result.format.setFileFormat(QMediaFormat::QuickTime);
        result.extension = QStringLiteral("mov");
    } else if (key == QLatin1String("mkv")) {
        result.format.setFileFormat(QMediaFormat::Matroska);
        result.extension = QStringLiteral("mkv");
    } else {
        // Empty or unknown text, even "avi", lands here instead of failing, so callers get no sign
        // of a mistyped setting.
        result.format.setFileFormat(QMediaFormat::MPEG4);
        result.extension = QStringLiteral("mp4");
    }
    return result;
}

QString extensionForContainer(QMediaFormat::FileFormat container)
{
    switch (container) {
    case QMediaFormat::WMV: return QStringLiteral("wmv");
    case QMediaFormat::AVI: return QStringLiteral("avi");
    case QMediaFormat::Matroska: return QStringLiteral("mkv");
    case QMediaFormat::WebM: return QStringLiteral("webm");
    // QuickTime has no case and yields mp4 here; its "mov" comes from the override
    // recordFormatFromText sets.
    default: return QStringLiteral("mp4");
    }
}
