#pragma once

#include <QFrame>

// Horizontal one-pixel separator of the dark panels.
class CustomLine : public QFrame {
    Q_OBJECT
public:
    explicit CustomLine(QWidget *parent = nullptr);
};
