#pragma once

#include <QWidget>

class QPushButton;

// The registration page at "/login". Registering arrives with the device
// service; until then the button does nothing.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);

    QPushButton *registerButton() const { return m_registerButton; }

private:
    QPushButton *m_registerButton;
};
