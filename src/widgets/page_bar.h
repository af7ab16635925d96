#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "widgets/app_icons.h"

class QHBoxLayout;
class QLayout;
class QLabel;
class QVBoxLayout;

// The title bar of a page: a back button that takes the page off its
// navigator, the title, and icon actions at the right.
class PageBar : public QWidget
{
    Q_OBJECT
public:
    struct Style
    {
        QColor background = Qt::transparent;
        QColor foreground = QColor::fromRgba(0xFF111827);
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
    void setActionIcon(QPushButton *action, AppIcon icon, const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    QString m_titleText;
    QPushButton *m_back;
    QLabel *m_title;
    QHBoxLayout *m_actions;
};

// A white rounded card over a soft shadow; lay its content out on body().
class ShadowCard : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        int radius = 12;
        qreal shadowOpacity = 0.05;
        qreal shadowBlur = 10;
        qreal shadowOffsetY = 2;
        QColor fill = Qt::white;
        QColor border = Qt::transparent;
        qreal borderWidth = 0;
    };

    explicit ShadowCard(Look look, QWidget *parent = nullptr);
    ShadowCard(QWidget *parent = nullptr) : ShadowCard(Look{}, parent) {}

    QWidget *body() const { return m_body; }
    void setBorder(const QColor &colour, qreal width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QWidget *m_body;
};

// A widget that runs an action when clicked (press and release inside it).
class TapArea : public QWidget
{
    Q_OBJECT
public:
    explicit TapArea(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

class Spinner;

// A filled accent button that shows a small white spinner in place of its
// label while busy. Whether it is enabled stays the caller's choice.
class BusyButton : public QPushButton
{
    Q_OBJECT
public:
    BusyButton(const QString &label, int radius, qreal disabledAlpha, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    QString m_label;
    Spinner *m_spinner;
    bool m_busy = false;
};

// A small rounded label with a coloured ground.
QLabel *makeChip(const QString &text, QRgb ground, QRgb textColour, int pixelSize, QWidget *parent);
// A tile of the size with rounded corners, a ground colour and a glyph.
QWidget *makeIconTile(AppIcon icon, int size, int glyphSize, int radius, const QColor &ground,
                      const QColor &glyph, QWidget *parent);
// Flat icon button with a tooltip.
QPushButton *makeIconButton(AppIcon icon, const QColor &colour, const QString &tooltip, QWidget *parent,
                            int glyphSize = 22);
// A colour with the given opacity.
QColor withAlpha(QRgb colour, qreal alpha);
// Takes every item out of the layout; widgets are hidden and deleted later
// (a click being delivered to one may still be on the stack).
void clearLayout(QLayout *layout);
