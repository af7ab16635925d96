#pragma once

#include <QWidget>

// The pill beside the title in the home window's header that will show the
// realtime connection's state and offer its diagnostics. For now a neutral
// dot that shows nothing and does nothing.
class ConnectionStatusWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionStatusWidget(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
