/*
 * Swaps a button's label for a spinner and back, keeping the label aside meanwhile.
 */
#include "widgets/busy_button.h"

#include <QHBoxLayout>

#include "theme/app_theme.h"
#include "theme/colour_alpha.h"
#include "widgets/spinner.h"

BusyButton::BusyButton(const QString &label, int radius, qreal disabledAlpha, QWidget *parent)
    : QPushButton(label, parent), m_label(label), m_spinner(new Spinner(Qt::white, 20, 2, this))
{
    setCursor(Qt::PointingHandCursor);
    // Each argument fills the lowest number left, so their order must follow %1 to %4.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                                 " font-size: 16px; font-weight: 600; }"
                                 "QPushButton:disabled { background: %3; color: %4; }")
                      .arg(AppTheme::cssColour(AppTheme::accent))
                      .arg(radius)
                      .arg(AppTheme::cssColour(withAlpha(AppTheme::accent, disabledAlpha).rgba()),
                           AppTheme::cssColour(AppTheme::textInverseDisabled)));
    // The layout holds the spinner alone; the button paints its label itself, so the spinner sits
    // centred over the same area.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    // The label comes from the constructor's copy, so a text set directly on the button is lost at
    // the next call.
    setText(busy ? QString() : m_label);
    m_spinner->setVisible(busy);
}
