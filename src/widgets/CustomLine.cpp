/*
 * Sets up a sunken horizontal rule fixed at one pixel high, its colour and 20 px side margins
 * coming from a style sheet.
 */
#include "widgets/CustomLine.h"

CustomLine::CustomLine(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
    setFixedHeight(1);
    setStyleSheet("background-color:rgba(188,188,188,150);border-radius:1px;margin-left: 20px;"
                  "margin-right: 20px;");
}
