#pragma once

#include <QFont>

// The font every widget of the program inherits; captions and fixed widths are measured in it.
QFont applicationFont();
