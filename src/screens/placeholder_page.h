#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

// A page whose screen is still to come: a top bar with a back button and the
// title, and an empty body. The back button removes the page again.
class PlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &title, QWidget *parent = nullptr);

    QVBoxLayout *bodyLayout() const { return m_body; }

private:
    QVBoxLayout *m_body;
};
