#pragma once

#include <QWidget>
#include <optional>

#include "widgets/app_icons.h"

// A toolbar button of the home window: icon and label, an active look and an
// optional count badge over the icon.
class ToolbarButton : public QWidget
{
    Q_OBJECT
public:
    ToolbarButton(AppIcon icon, const QString &label, QWidget *parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Drawn only when present and above 0.
    void setBadge(std::optional<int> count);
    std::optional<int> badge() const { return m_badge; }
    QString label() const { return m_label; }
    // The label as drawn at the current width and look: whole, or cut with
    // an ellipsis when a narrow window squeezes the button.
    QString shownLabel() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont labelFont() const;

    AppIcon m_icon;
    QString m_label;
    bool m_active = false;
    bool m_hover = false;
    std::optional<int> m_badge;
};
