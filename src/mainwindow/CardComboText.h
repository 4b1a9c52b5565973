#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the combo boxes of the property cards say, read back as the value the control takes. The
// probe fills those combos with texts of these shapes.
namespace CardComboText {

// The shutter denominator N of a "1/N" text, spaces around the slash allowed; 0 when the text holds
// no such fraction.
int shutterDenominator(const QString &text);

// The colour temperature of a text ending in "<digits>K"; 0 when it does not.
int kelvin(const QString &text);

// The value of a text that is a decimal integer (Gain, ISO); nothing otherwise.
std::optional<int> plainNumber(const QString &text);

// "1/N" for the shutter-table position (clamped to the table), and the items of every position
// from `first` to `last`.
QString shutterText(int position);
QStringList shutterItems(int first, int last);

// "<value><suffix>" (Gain "12", AWB "5800K"), and the items from `min` to `max` in steps of `step`
// (a step below 1 counts as 1).
QString steppedText(int value, const QString &suffix);
QStringList steppedItems(int min, int max, int step, const QString &suffix);

} // namespace CardComboText
