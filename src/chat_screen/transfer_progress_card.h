#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class RoundIconButton;
class Spinner;

// What the card shows of one running transfer.
struct TransferProgress {
    std::optional<qint64> eta; // whole seconds left
    QString fileName;
    std::optional<qint64> fileSize;
    bool isUpload = true;
    QString messageId;
    double progress = 0; // 0..1
    double speed = 0; // KB/s
};

// Stands in a file message's place while its file travels: name, what is
// happening, percentage, bar, bytes, speed, time left and a cancel button.
class TransferProgressCard : public QWidget
{
    Q_OBJECT
public:
    explicit TransferProgressCard(const TransferProgress &values, QWidget *parent = nullptr);

    void setValues(const TransferProgress &values);
    const TransferProgress &values() const { return m_values; }

    // The texts as shown, for tests.
    QString percentText() const;
    QString bytesText() const; // empty when hidden
    QString speedText() const; // empty when hidden
    // Turns of the fainter icon copy (twice the progress), once settled.
    double turns() const { return m_values.progress * 2.0; }
    RoundIconButton *cancelButton() const { return m_cancel; }

    QSize sizeHint() const override { return {300, 130}; }

Q_SIGNALS:
    void cancelRequested(const QString &messageId, bool isUpload);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    TransferProgress m_values;
    QLabel *m_name;
    QLabel *m_label;
    QLabel *m_percent;
    QLabel *m_bytes;
    QLabel *m_speed;
    QWidget *m_speedChip;
    QWidget *m_bytesChip;
    QWidget *m_barSlot;
    RoundIconButton *m_cancel;
    qreal m_shownProgress = 0; // animated bar
    qreal m_shownTurns = 0; // animated icon copy
    QVariantAnimation *m_barAnimation;
    QVariantAnimation *m_turnAnimation;
};

// Asks whether to cancel the transfer and runs perform only on a confirm; a
// dismissed dialog changes nothing.
QCoro::Task<> confirmCancelTransfer(QWidget *context, bool isUpload, std::function<void()> perform);
