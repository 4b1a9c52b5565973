#pragma once

#include <QString>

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

} // namespace CardComboText
