#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "screens/groups/group_actions.h"

class BusyButton;
class ModeToggle;
class PageBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QrScannerController;
class QrScannerView;
class Spinner;

// The page on which the user joins a group, by typing its join code or by
// holding an invitation QR code to the camera. It always opens in code entry.
// The code goes to the groups' state holder, which joins, reloads and makes
// the group current; after a success the page says so and closes 1.5 s later.
class JoinGroupScreen : public QWidget
{
    Q_OBJECT
public:
    explicit JoinGroupScreen(GroupActions actions, QWidget *parent = nullptr);
    ~JoinGroupScreen() override;

    bool isScanMode() const { return m_isScanMode; }
    bool isProcessing() const { return m_isProcessing; }
    QLineEdit *codeField() const { return m_codeField; }
    BusyButton *joinButton() const { return m_joinButton; }
    ModeToggle *modeToggle() const { return m_toggle; }
    QrScannerController *scannerController() const { return m_scanner; }
    QrScannerView *scannerView() const { return m_scannerView; }

    void switchMode();
    QCoro::Task<> handleManualInput();
    QCoro::Task<> handleQrCode(QString text);

private:
    void initializeScanner();
    void disposeScanner();
    void onDetected(const QStringList &codes);
    void setProcessing(bool processing);
    QWidget *buildInputMode();
    QWidget *buildScanMode();
    void showPanel(bool scan);

    GroupActions m_actions;
    bool m_isScanMode = true;
    bool m_isProcessing = false;
    QrScannerController *m_scanner = nullptr;

    PageBar *m_bar = nullptr;
    ModeToggle *m_toggle = nullptr;
    QStackedWidget *m_panels = nullptr;
    QLineEdit *m_codeField = nullptr;
    BusyButton *m_joinButton = nullptr;
    QrScannerView *m_scannerView = nullptr;
    QWidget *m_processingLayer = nullptr;
};

// The two halves that choose between scanning and typing; the current half is
// filled with the accent colour.
class ModeToggle : public QWidget
{
    Q_OBJECT
public:
    ModeToggle(const QString &scanLabel, const QString &codeLabel, QWidget *parent = nullptr);

    void setScanMode(bool scan);
    bool scanMode() const { return m_scan; }
    QRect scanHalf() const;
    QRect codeHalf() const;
    QSize sizeHint() const override;

    // Where a half's icon and label are drawn at the present width: the
    // label on one line beside the icon when it fits, else broken at its
    // words onto two, the second cut with "…" if that is still too narrow.
    struct HalfLayout
    {
        QRectF icon;
        QRectF text; // every line fits its width
        QStringList lines;
    };
    HalfLayout halfLayout(bool scanHalf) const;
    QFont labelFont() const;

Q_SIGNALS:
    // A tap on the half that is not current.
    void otherHalfTapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_scanLabel;
    QString m_codeLabel;
    bool m_scan = false;
    qreal m_position = 1; // 0: scan half filled, 1: code half filled
    class QVariantAnimation *m_animation;
};
