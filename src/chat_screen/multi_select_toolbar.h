#pragma once

#include <QWidget>
#include <functional>

class MultiSelectController;
class QAbstractButton;

// Stands in for the composer while messages are being selected: a close
// control with the count at the left, share and delete at the right.
class MultiSelectToolbar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 72;

    MultiSelectToolbar(MultiSelectController &controller, std::function<void()> onShare,
                       std::function<void()> onDelete, QWidget *parent = nullptr);

    QAbstractButton *closeControl() const { return m_close; }
    QAbstractButton *shareButton() const { return m_share; }
    QAbstractButton *deleteButton() const { return m_delete; }
    QString countText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    MultiSelectController &m_controller;
    QAbstractButton *m_close;
    QAbstractButton *m_share;
    QAbstractButton *m_delete;
};
