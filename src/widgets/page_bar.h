#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "theme/app_theme.h"
#include "widgets/app_icons.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

// The title bar of a page: a back button that takes the page off its
// navigator, the title, and icon actions at the right.
class PageBar : public QWidget
{
    Q_OBJECT
public:
    struct Style
    {
        QColor background = Qt::transparent;
        QColor foreground = QColor::fromRgba(AppTheme::textPrimary);
        bool centredTitle = false;
        // The back arrow on a small white rounded tile.
        bool backTile = false;
    };

    PageBar(QWidget *page, const QString &title, Style style, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_titleText; }
    QLabel *titleLabel() const { return m_title; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *addAction(AppIcon icon, const QString &tooltip, const QString &objectName);
    // Escape anywhere in the page does what the back button does; the page
    // takes the focus when it is shown, so that its keys reach it.
    void leaveOnEscape();
    void setActionIcon(QPushButton *action, AppIcon icon, const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Style m_style;
    QPointer<QWidget> m_page;
    QString m_titleText;
    QPushButton *m_back;
    QLabel *m_title;
    QHBoxLayout *m_actions;
};
