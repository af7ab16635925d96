#pragma once

#include <QWidget>

// The camera scanner for a group's invitation code, at "/home/scan".
class QrScanScreen : public QWidget
{
    Q_OBJECT
public:
    explicit QrScanScreen(QWidget *parent = nullptr);
};
