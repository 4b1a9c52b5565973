/*
 * Runs lupdate over the source tree into a temporary file, reads that file and the committed
 * language file with the same parser, and looks up every scanned text in the committed set. A text
 * counts as the same when both its context and its source string match, so one caption used in two
 * contexts needs two entries. The test runs once per language code, which is both the file name
 * suffix and the test's name. Committed entries that the scan no longer finds are not reported.
 */
#include "support/BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

// Every text the interface runs through the translation system has a finished translation in
// both language files: the sources are scanned afresh, so a new caption without one fails here.
namespace {

struct Message {
    QString context;
    QString source;
    QString translation;
    bool finished = true;
};

// Returns an empty list when the file cannot be opened, without failing itself. For the scanned
// file the size check in the test then fails; for the committed one every needed text is reported
// missing.
QList<Message> readTs(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // A fresh record takes the context last read from a name element, so nothing of the
            // previous message carries over.
            current = Message{context, QString(), QString(), true};
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // A finished entry has no type attribute; type="unfinished", or any other value, makes
            // this false.
            current.finished = type.isEmpty();
            current.translation = xml.readElementText();
            // The record is complete here because the source element precedes the translation in a
            // message.
            messages.append(current);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}

QHash<QString, Message> byKey(const QList<Message> &messages)
{
    QHash<QString, Message> map;
    // The separator keeps the two parts apart: context "ab" with source "c" must not equal "a"
    // with "bc". Of two equal keys the later entry wins.
    for (const Message &m : messages)
        map.insert(m.context + QLatin1Char('\x1f') + m.source, m);
    return map;
}

class TranslationCompletenessTest : public ::testing::TestWithParam<const char *> {};

TEST_P(TranslationCompletenessTest, EverySourceTextHasAFinishedTranslation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scanned = dir.filePath(QStringLiteral("scanned.ts"));
    QProcess lupdate;
    lupdate.start(QStringLiteral(MAROVEL_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"), QStringLiteral("-locations"),
                   QStringLiteral("none"), QString::fromUtf8(buildpaths::sourceRoot) + QStringLiteral("/src"),
                   QStringLiteral("-ts"), scanned});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    const QList<Message> needed = readTs(scanned);
    // Without a lower bound, a scan that found nothing would let the loop below pass without
    // checking a single text.
    ASSERT_GT(needed.size(), 100) << "the scan found the interface texts";
    const QString committed =
        QString::fromUtf8(buildpaths::sourceRoot) + QStringLiteral("/translations/Paxtellino_%1.ts").arg(GetParam());
    const QHash<QString, Message> have = byKey(readTs(committed));
    for (const Message &m : needed) {
        // The key must be built exactly as in byKey, or nothing is found.
        const auto it = have.constFind(m.context + QLatin1Char('\x1f') + m.source);
        if (it == have.constEnd()) {
            ADD_FAILURE() << "missing in " << GetParam() << ": " << m.context.toStdString() << " \""
                          << m.source.toStdString() << "\"";
            continue;
        }
        EXPECT_TRUE(it->finished && !it->translation.isEmpty())
            << "unfinished in " << GetParam() << ": " << m.context.toStdString() << " \"" << m.source.toStdString()
            << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationCompletenessTest, ::testing::Values("zh", "en"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
