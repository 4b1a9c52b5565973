#include "mainwindow/CardComboText.h"

#include <QRegularExpression>

namespace CardComboText {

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

} // namespace CardComboText
