#pragma once

#include <functional>

#include "widgets/modern_dialog.h"

// Asks the user, once, to agree to the terms of service and the privacy
// policy. Agreeing stores "terms_accepted" and then runs the caller's action;
// disagreeing ends the application. For now without the documents and their
// viewer.
class TermsAgreementDialog : public DialogCard
{
    Q_OBJECT
public:
    explicit TermsAgreementDialog(std::function<void()> onAccepted, QWidget *parent = nullptr);

    DialogButton *agreeButton() const { return m_agree; }

private:
    std::function<void()> m_onAccepted;
    DialogButton *m_agree;
};
