#pragma once

#include <QPushButton>
#include <QString>

class Spinner;

// A filled accent button that shows a small white spinner in place of its
// label while busy. Whether it is enabled stays the caller's choice.
class BusyButton : public QPushButton
{
    Q_OBJECT
public:
    BusyButton(const QString &label, int radius, qreal disabledAlpha, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    QString m_label;
    Spinner *m_spinner;
    bool m_busy = false;
};
