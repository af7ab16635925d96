#pragma once

#include "widgets/modern_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class Spinner;

// The create-group dialog: a name field and a busy flag. The caller runs the
// creation on submitted() and closes the dialog.
class CreateGroupDialog : public DialogCard
{
    Q_OBJECT
public:
    explicit CreateGroupDialog(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

Q_SIGNALS:
    void submitted();
    void cancelled();

private:
    void submit();

    QLineEdit *m_field;
    QPushButton *m_cancel;
    QPushButton *m_create;
    Spinner *m_spinner;
    QLabel *m_createLabel;
    bool m_busy = false;
};
