#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler is
// caught here and dropped: nothing is printed and the application goes on.
class ParvelaApplication : public QApplication
{
    Q_OBJECT
public:
    ParvelaApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
