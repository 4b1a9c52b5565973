/*
 * Sets up a sunken vertical rule fixed at one pixel wide, with 8 px style sheet margins above and
 * below.
 */
#include "widgets/CustomVLine.h"

CustomVLine::CustomVLine(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::VLine);
    setFrameShadow(QFrame::Sunken);
    setFixedWidth(1);
    setStyleSheet("background-color:rgba(128,128,128,150);border-radius:1px;margin-top: 8px;"
                  "margin-bottom: 8px;");
}
