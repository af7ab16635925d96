/*
 * Lays out the form for naming a new group and keeps it from being sent twice. The create button
 * and Enter both end in submit(), which makes the dialog busy and then emits submitted(). From
 * there the receiver is in charge: it reads the name from field() and either closes the dialog or
 * calls setBusy(false) to give it back. The dialog neither checks the name nor closes itself.
 */
#include "screens/home/create_group_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/spinner.h"

CreateGroupDialog::CreateGroupDialog(QWidget *parent) : DialogCard(400, 20, parent)
{
    setObjectName(QStringLiteral("createGroupDialog"));
    const AppLocalizations t = AppLocalizations::of();
    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    outer->addWidget(new IconBadge(AppIcon::groupAdd, QColor::fromRgba(AppTheme::accent), 64, 32, body()), 0, Qt::AlignHCenter);
    outer->addSpacing(16);
    outer->addWidget(Labels::make(t.createGroup(), {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                                                   .alignment = Qt::AlignHCenter, .wordWrap = true},
                                  body()));
    outer->addSpacing(20);
    outer->addWidget(Labels::make(t.groupName(), {.pixelSize = 13, .weight = 500, .colour = AppTheme::textSecondary},
                                  body()));
    outer->addSpacing(6);
    m_field = new QLineEdit(body());
    m_field->setObjectName(QStringLiteral("groupNameField"));
    m_field->setPlaceholderText(t.groupNameHint());
    outer->addWidget(m_field);
    outer->addSpacing(24);

    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    m_cancel = new QPushButton(t.cancel(), body());
    m_cancel->setObjectName(QStringLiteral("createGroupCancel"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setMinimumHeight(44);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2;"
                                           " border-radius: 10px; font-size: 14px; font-weight: 500; }"
                                           "QPushButton:disabled { color: %3; }")
                                .arg(AppTheme::cssColour(AppTheme::textSecondary),
                                     AppTheme::cssColour(AppTheme::border),
                                     AppTheme::cssColour(AppTheme::textTertiary)));
    m_create = new QPushButton(body());
    m_create->setObjectName(QStringLiteral("createGroupConfirm"));
    m_create->setCursor(Qt::PointingHandCursor);
    m_create->setMinimumHeight(44);
    m_create->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 10px; }"
                                           "QPushButton:disabled { background: %2; }")
                                .arg(AppTheme::cssColour(AppTheme::accent),
                                     AppTheme::cssColour(AppTheme::createButtonDisabled)));
    // The button has no text of its own; spinner and label sit in a layout inside it. The
    // stretches on both sides centre them, and a hidden spinner takes no room, so the idle label
    // stands alone in the middle.
    auto *createLayout = new QHBoxLayout(m_create);
    createLayout->setContentsMargins(12, 0, 12, 0);
    createLayout->setSpacing(8);
    createLayout->addStretch(1);
    m_spinner = new Spinner(Qt::white, 16, 2, m_create);
    // Mouse events over the spinner, and over the label below, pass through to the button, so its
    // whole face can be clicked.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    createLayout->addWidget(m_spinner);
    m_createLabel =
        Labels::make(t.createGroup(), {.pixelSize = 14, .weight = 600, .colour = AppTheme::textInverse}, m_create);
    m_createLabel->setObjectName(QStringLiteral("createGroupLabel"));
    m_createLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    createLayout->addWidget(m_createLabel);
    createLayout->addStretch(1);
    row->addWidget(m_cancel, 1);
    row->addWidget(m_create, 1);
    outer->addLayout(row);
    // Giving the dialog the focus puts the cursor in the name field.
    setFocusProxy(m_field);

    connect(m_create, &QPushButton::clicked, this, &CreateGroupDialog::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &CreateGroupDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, &CreateGroupDialog::cancelled);
}

void CreateGroupDialog::setBusy(bool busy)
{
    // Switches everything together: a busy dialog takes no typing, no cancel and no second create,
    // and the label says that the group is being created.
    m_busy = busy;
    m_field->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_create->setEnabled(!busy);
    m_spinner->setVisible(busy);
    Labels::setText(m_createLabel, busy ? AppLocalizations::of().creating() : AppLocalizations::of().createGroup());
    // A disabled field loses the keyboard focus. It gets it back here, so the name can be
    // corrected and sent again at once.
    if (!busy)
        m_field->setFocus();
}

void CreateGroupDialog::submit()
{
    // Enter while a creation runs is ignored, as the disabled button is.
    if (m_busy)
        return;
    // Busy comes before the signal because a receiver may call setBusy(false) while the signal is
    // still being delivered, as for an empty name. The other way round, the dialog would stay
    // locked.
    setBusy(true);
    Q_EMIT submitted();
}
