#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

class QWidget;

namespace test {

// One run of text a widget painted: what it says, in which font, and where its ink may fall
// (the advance box, in the coordinates of the widget the capture started from).
struct DrawnText {
    QString text;
    QFont font;
    QRectF box;
};

// The texts `widget` and its visible children paint, as the style hands them to the painter. A
// style that shortens a caption to fit ("Ef…ts") or a font a state rule swaps in shows here, where
// measuring the widget's own text and font cannot see it.
QList<DrawnText> drawnTexts(QWidget *widget);

} // namespace test
