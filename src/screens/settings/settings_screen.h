#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "widgets/screen_services.h"

class QVBoxLayout;

// The settings page over the home window: what this device calls itself,
// what the application is with links to the product's web pages, and the
// logout action. It changes no setting of its own.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    struct InfoLine
    {
        QString label;
        QString value;
        bool operator==(const InfoLine &) const = default;
    };

    // Reads the login state holder, opens the web pages with the URL opener
    // and starts the logout.
    explicit SettingsScreen(ScreenServices services, QWidget *parent = nullptr);

    // The device card's three lines (name, type, id) with their fallbacks.
    static QList<InfoLine> deviceInfoLines(const std::optional<QJsonObject> &deviceInfo);

    void launchWebsite();
    void launchPrivacyPolicy();
    void launchTermsOfUse();

private:
    void buildDeviceLines();
    QWidget *buildDeviceInfoSection();
    QWidget *buildAboutSection();
    QWidget *buildLogoutSection();
    // failureText: the snack bar for a page that could not be opened, which
    // offers to copy the address.
    QCoro::Task<> launch(QString url, QString logPrefix, QString failureText);

    ScreenServices m_services;
    QPointer<AuthProvider> m_auth;
    QVBoxLayout *m_deviceLines = nullptr;
};
