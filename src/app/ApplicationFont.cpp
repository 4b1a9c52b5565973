/*
 * Builds a bold 12 point DengXian font afresh on each call.
 */
#include "app/ApplicationFont.h"

QFont applicationFont()
{
    QFont font(QStringLiteral("DengXian"), 12);
    font.setWeight(QFont::Weight(700));
    return font;
}
