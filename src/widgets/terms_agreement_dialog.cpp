#include "widgets/terms_agreement_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "services/local_storage_service.h"
#include "theme/app_theme.h"
#include "widgets/labels.h"

TermsAgreementDialog::TermsAgreementDialog(std::function<void()> onAccepted, QWidget *parent)
    : DialogCard(440, 16, parent), m_onAccepted(std::move(onAccepted))
{
    setObjectName(QStringLiteral("termsAgreementDialog"));
    const AppLocalizations t = AppLocalizations::of();
    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *layout = new QVBoxLayout();
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    outer->addLayout(layout);
    layout->addWidget(Labels::make(t.agreementTitle(), {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                                                       .alignment = Qt::AlignHCenter, .wordWrap = true},
                                   body()));
    layout->addWidget(Labels::make(t.iAgreeTo() + QLatin1Char(' ') + t.termsOfService() + QLatin1Char(' ') + t.and_()
                                       + QLatin1Char(' ') + t.privacyPolicy(),
                                   {.pixelSize = 14, .colour = AppTheme::textSecondary, .alignment = Qt::AlignHCenter,
                                    .wordWrap = true, .lineHeight = 1.5},
                                   body()));
    auto *disagree = new DialogButton(t.disagree(), false, false);
    disagree->setObjectName(QStringLiteral("termsDisagree"));
    m_agree = new DialogButton(t.agree(), true, false);
    m_agree->setObjectName(QStringLiteral("termsAgree"));
    addButtonRow(outer, disagree, m_agree, body());
    connect(disagree, &QAbstractButton::clicked, this, [] { QCoreApplication::quit(); });
    connect(m_agree, &QAbstractButton::clicked, this, [this] {
        LocalStorageService::instance().setBool(QStringLiteral("terms_accepted"), true);
        if (m_onAccepted)
            m_onAccepted();
    });
}
