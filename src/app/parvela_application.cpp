/*
 * Wraps event delivery so that a handler that throws counts as not having handled its event.
 */
#include "app/parvela_application.h"

ParvelaApplication::ParvelaApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ParvelaApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        return false;
    }
}
