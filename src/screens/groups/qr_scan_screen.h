#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "screens/groups/group_actions.h"

class PageBar;
class QPushButton;
class QrScannerController;
class QrScannerView;
class ScanOverlay;

// A full-window camera scanner that joins a group from an invitation QR
// code, with a torch switch and a dialog for typing the code instead. Every
// join attempt closes the screen; the result shows on the page below.
class QrScanScreen : public QWidget
{
    Q_OBJECT
public:
    explicit QrScanScreen(GroupActions actions, QWidget *parent = nullptr);
    ~QrScanScreen() override;

    bool isProcessing() const { return m_isProcessing; }
    QrScannerController *scannerController() const { return m_scanner; }
    QrScannerView *scannerView() const { return m_view; }
    QPushButton *torchButton() const { return m_torch; }
    QPushButton *manualInputButton() const { return m_manual; }

    // One camera report: the first usable code joins.
    void onDetect(const QStringList &codes);
    QCoro::Task<> joinGroup(QString code);
    QCoro::Task<> showManualInputDialog();

private:
    void updateTorchIcon();

    GroupActions m_actions;
    bool m_isProcessing = false;
    QrScannerController *m_scanner = nullptr;
    PageBar *m_bar = nullptr;
    QrScannerView *m_view = nullptr;
    ScanOverlay *m_overlay = nullptr;
    QWidget *m_processingLayer = nullptr;
    QPushButton *m_torch = nullptr;
    QPushButton *m_manual = nullptr;
};
