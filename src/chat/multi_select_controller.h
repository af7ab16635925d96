#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Multi-select mode of the chat and its selection, in the order of selecting.
// Every change is announced through changed().
class MultiSelectController : public QObject
{
    Q_OBJECT
public:
    explicit MultiSelectController(QObject *parent = nullptr) : QObject(parent) {}

    bool isMultiSelectMode() const { return m_mode; }
    bool isSelected(const QString &id) const { return m_selected.contains(id); }
    int selectedCount() const { return int(m_selected.size()); }
    QList<QString> selectedMessages() const { return m_selected; }

    void enterMultiSelectMode();
    void selectMessage(const QString &id);
    // Adds or removes the id; leaves the mode when nothing stays selected.
    void toggleMessage(const QString &id);
    void exitMultiSelectMode();

Q_SIGNALS:
    void changed();

private:
    bool m_mode = false;
    QList<QString> m_selected;
};
