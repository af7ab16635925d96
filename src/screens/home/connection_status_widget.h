#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "models/connection_state.h"

class ConnectionStatusController;
class DialogRoute;
class QTimer;
class QVariantAnimation;
class WebSocketManager;

// The pill beside the title in the home window's header: the realtime
// connection's state as a coloured dot (pulsing while a connection is being
// made) and a short text. A click checks the connection; a long press (or a
// right click) opens the diagnostics menu.
class ConnectionStatusWidget : public QWidget
{
    Q_OBJECT
public:
    // manager: the connection it shows, not null.
    explicit ConnectionStatusWidget(WebSocketManager *manager, QWidget *parent = nullptr);

    ConnectionStatusController *controller() const { return m_controller; }
    ConnectionState shownState() const;
    QString getStatusText() const;
    QColor statusColour() const;
    // The dot's scale, 0.8 to 1.0.
    qreal pulseScale() const;
    bool isPulsing() const;

    DialogRoute *showDebugMenu();
    // The test with its progress dialog and, at the end, its report.
    QCoro::Task<> performConnectionTest();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateAnimation();
    DialogRoute *showConnectionTestDialog(const QStringList &lines);

    ConnectionStatusController *m_controller;
    QVariantAnimation *m_pulse;
    qreal m_controllerValue = 0.8;
    QTimer *m_longPress;
    bool m_longPressed = false;
};
