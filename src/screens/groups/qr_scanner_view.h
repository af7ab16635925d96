#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/qr_scanner_controller.h"

// The live picture of a scanner, cropped to cover the view. Until the first
// picture arrives it says the camera is starting; a camera that failed shows
// the view's own error display.
class QrScannerView : public QWidget
{
    Q_OBJECT
public:
    explicit QrScannerView(QWidget *parent = nullptr);

    void setController(QrScannerController *controller);
    QrScannerController *controller() const { return m_controller; }
    // What the view shows when it has no picture: the error or the start text.
    QString statusText() const;
    bool showsError() const;
    // A camera that could not be set up at all.
    void setStartError(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QrScannerController> m_controller;
    QString m_startError;
};
