#pragma once

#include <QFrame>

// Vertical one-pixel separator of the dark panels.
class CustomVLine : public QFrame {
    Q_OBJECT
public:
    explicit CustomVLine(QWidget *parent = nullptr);
};
