#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "widgets/modern_dialog.h"

class BusyButton;
class LocalStorageService;
class QCheckBox;
class QPushButton;
class QLabel;
class Spinner;

// Asks the user, once, to agree to the terms of service and the privacy
// policy. Either document opens in a viewer; agreeing stores
// "terms_accepted" in the storage (without one the saving fails) and then
// runs the caller's action; disagreeing ends the application. The documents
// ship as resources in the line markup of TermsMarkup, in English and Chinese.
class TermsAgreementDialog : public DialogCard
{
    Q_OBJECT
public:
    struct Texts
    {
        QString privacy;
        QString terms;
    };

    TermsAgreementDialog(LocalStorageService *storage, std::function<void()> onAccepted, QWidget *parent = nullptr);
    ~TermsAgreementDialog() override;

    // Chinese when the platform's locale name starts with "zh", else English.
    // Raises AppError when a document is missing.
    static Texts readAgreementTexts(const QString &platformLocaleName);
    // The document rendered by its markup.
    static QWidget *buildFormattedContent(const QString &text, QWidget *parent = nullptr);

    bool agreed() const { return m_agreed; }
    bool saving() const { return m_saving; }
    const QString &privacyText() const { return m_privacyText; }
    const QString &termsText() const { return m_termsText; }
    QCheckBox *checkBox() const { return m_check; }
    QLabel *agreementLine() const { return m_line; }
    BusyButton *agreeButton() const { return m_agree; }
    QPushButton *disagreeButton() const { return m_disagree; }

    void setAgreed(bool agreed);
    QCoro::Task<> acceptAgreements();
    void rejectAgreements();
    DialogRoute *showAgreementDocument(const QString &title, const QString &text);

    // The process exit (code 0 on disagreeing); tests put their own.
    static void setExitForTesting(std::function<void(int)> exit);
    // The platform's locale name; tests put their own. Empty restores the system's.
    static void setPlatformLocaleForTesting(const QString &name);

Q_SIGNALS:
    void textsLoaded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> loadAgreementTexts();
    void updateAgreeButton();
    void blurOwnerPage();

    LocalStorageService *m_storage;
    std::function<void()> m_onAccepted;
    bool m_agreed = false;
    bool m_saving = false;
    QString m_privacyText;
    QString m_termsText;
    QString m_hoveredLink;
    QPointer<QWidget> m_blurredPage;

    QCheckBox *m_check = nullptr;
    QLabel *m_line = nullptr;
    BusyButton *m_agree = nullptr;
    QPushButton *m_disagree = nullptr;
};
