/*
 * Keeps the ids in selecting order without duplicates; neither selecting nor toggling an id on
 * turns the mode on.
 */
#include "chat/multi_select_controller.h"

void MultiSelectController::enterMultiSelectMode()
{
    m_mode = true;
    Q_EMIT changed();
}

void MultiSelectController::selectMessage(const QString &id)
{
    if (!m_selected.contains(id))
        m_selected.append(id);
    Q_EMIT changed();
}

void MultiSelectController::toggleMessage(const QString &id)
{
    if (m_selected.removeOne(id)) {
        if (m_selected.isEmpty()) {
            exitMultiSelectMode();
            // exitMultiSelectMode() has already emitted changed(), so returning here avoids a
            // second signal.
            return;
        }
    } else {
        m_selected.append(id);
    }
    Q_EMIT changed();
}

void MultiSelectController::exitMultiSelectMode()
{
    m_mode = false;
    m_selected.clear();
    Q_EMIT changed();
}
