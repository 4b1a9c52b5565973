#include "mainwindow/CardComboText.h"

#include "mainwindow/ShutterTable.h"

#include <QRegularExpression>

#include <algorithm>

namespace CardComboText {

namespace {

constexpr int kMaxSteppedItems = 4096;

} // namespace

int shutterDenominator(const QString &text)
{
    static const QRegularExpression fraction(QStringLiteral(R"((\d+)\s*/\s*(\d+))"));
    const QRegularExpressionMatch match = fraction.match(text);
    return match.hasMatch() ? match.captured(2).toInt() : 0;
}

int kelvin(const QString &text)
{
    static const QRegularExpression temperature(QStringLiteral(R"((\d+)K$)"));
    const QRegularExpressionMatch match = temperature.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

std::optional<int> plainNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString shutterText(int position)
{
    return QStringLiteral("1/%1").arg(ShutterTable::denominatorAt(position));
}

QStringList shutterItems(int first, int last)
{
    // Positions beyond the table would only repeat its end items; a range read from a hand-edited
    // scene file must not make the loop run for billions of positions.
    first = std::max(first, 1);
    last = std::min(last, ShutterTable::kCount);
    QStringList items;
    for (int position = first; position <= last; ++position)
        items << shutterText(position);
    return items;
}

QString steppedText(int value, const QString &suffix)
{
    return QString::number(value) + suffix;
}

QStringList steppedItems(int min, int max, int step, const QString &suffix)
{
    QStringList items;
    const qint64 stride = std::max(step, 1);
    // 64-bit, so that a range ending near INT_MAX cannot wrap; the count is capped because a range
    // read from a hand-edited scene file could otherwise ask for billions of items.
    for (qint64 value = min; value <= max && items.size() < kMaxSteppedItems; value += stride)
        items << steppedText(int(value), suffix);
    return items;
}

} // namespace CardComboText
