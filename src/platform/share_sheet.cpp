/*
 * Asks the desktop portal over D-Bus to show an "open with" chooser and waits for an answer in two
 * steps: the method reply names a request object, and that object's Response signal later carries
 * the outcome. PortalRequest merges the two ways the wait can end, a Response or the portal
 * leaving the bus, into one stored value. When the bus is not connected or the error means there
 * is no portal, the file goes to m_opener instead; other errors are reported as failed.
 */
#include "platform/share_sheet.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWindow>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Receives the portal's answer to one request.
class PortalRequest : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The answer, once one came.
    std::optional<uint> response;

Q_SIGNALS:
    void answered(uint response);

public Q_SLOTS:
    // The map of results is not used, but it has to stay in the signature, which the SLOT texts in
    // shareFile name in full.
    void onResponse(uint value, const QVariantMap &) { answer(value); }

public:
    void answer(uint value)
    {
        // The first answer wins, so answered is emitted at most once and a portal that leaves
        // after its Response changes nothing.
        if (response)
            return;
        // Stored before the signal goes out, because the resumed shareFile reads it from here.
        response = value;
        Q_EMIT answered(value);
    }
};

constexpr auto kRequestInterface = "org.freedesktop.portal.Request";
// The portal's "other" answer: the request ended without the user's choice.
constexpr uint kEnded = 2;

QString windowIdentifier(QWindow *window)
{
    // The id is written in hexadecimal: window 41943042 becomes "x11:2800002". On other platforms,
    // or without a window, the chooser is not tied to a parent.
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:") + QString::number(window->winId(), 16);
    return QString();
}

// Errors that mean no portal (or no OpenURI in it) is there to answer.
bool noPortal(const QString &errorName)
{
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ExecFailed"),
    };
    // An error outside the list, such as AccessDenied, does not count as a missing portal, so
    // shareFile reports it and does not open the file directly.
    return names.contains(errorName);
}

} // namespace

PortalShareSheet::PortalShareSheet(QDBusConnection bus, Opener opener)
    : m_bus(std::move(bus)), m_opener(std::move(opener))
{
    // openDirectly calls the opener without a check, and calling an empty std::function throws.
    if (!m_opener)
        m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

ShareSheet::Result PortalShareSheet::openDirectly(const QString &path)
{
    // Here "shared" means only that the opener accepted the URL. There is no chooser on this way,
    // so "dismissed" cannot result.
    if (m_opener(QUrl::fromLocalFile(path)))
        return {Outcome::shared, QString()};
    return {Outcome::failed, QStringLiteral("no application opens ") + QFileInfo(path).fileName()};
}

QCoro::Task<ShareSheet::Result> PortalShareSheet::shareFile(QString path, QWindow *parent)
{
    // Missing paths and folders are refused before the bus is looked at, so the portal and the
    // direct opening follow the same rule.
    if (!QFileInfo(path).isFile())
        co_return Result{Outcome::failed, QStringLiteral("no file at ") + path};
    if (!m_bus.isConnected())
        co_return openDirectly(path);

    // The portal is handed an open descriptor and not a path, so this process must be able to read
    // the file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        co_return Result{Outcome::failed, QString::fromLocal8Bit(strerror(errno))};
    const QDBusUnixFileDescriptor handle(fd); // holds its own duplicate
    ::close(fd);

    // Listen before asking, on the path the portal will answer on, so that a
    // quick answer is not missed.
    const QString token = QStringLiteral("parvela%1").arg(QRandomGenerator::global()->generate());
    // The portal forms its request path from the caller's bus name without the colon and with dots
    // as underscores: ":1.42" and token "parvela7" give
    // "/org/freedesktop/portal/desktop/request/1_42/parvela7".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPath), sender, token);
    auto request = std::make_unique<PortalRequest>();
    m_bus.connect(QLatin1String(kService), requestPath, QLatin1String(kRequestInterface), QStringLiteral("Response"),
                  request.get(), SLOT(onResponse(uint, QVariantMap)));
    // A portal that goes away mid-request answers nothing; end the wait.
    QDBusServiceWatcher watcher(QLatin1String(kService), m_bus, QDBusServiceWatcher::WatchForUnregistration);
    // The watcher is declared after the request and so destroyed before it, which keeps the raw
    // pointer valid for as long as this can fire.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, request.get(),
                     [r = request.get()] { r->answer(kEnded); });

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                       QStringLiteral("OpenFile"));
    // The token makes the portal answer on the path listened to above, and "ask" brings up the
    // chooser even when a default application is set.
    const QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("ask"), true}};
    call << windowIdentifier(parent) << QVariant::fromValue(handle) << options;
    // The 30 seconds cover only the method reply, not the user's choice. Running out gives an
    // error that noPortal lists, so the file is then opened directly.
    QDBusPendingCall pending = m_bus.asyncCall(call, 30000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (noPortal(reply.errorName()))
            co_return openDirectly(path);
        co_return Result{Outcome::failed, reply.errorMessage()};
    }
    // A reply without a usable object path gives an empty text here, and the path worked out above
    // stays in use.
    const QString answeredOn = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!answeredOn.isEmpty() && answeredOn != requestPath) {
        // An older portal picks its own path.
        m_bus.disconnect(QLatin1String(kService), requestPath, QLatin1String(kRequestInterface),
                         QStringLiteral("Response"), request.get(), SLOT(onResponse(uint, QVariantMap)));
        // Kept up to date because the disconnect after the wait must name the path that is really
        // connected.
        requestPath = answeredOn;
        m_bus.connect(QLatin1String(kService), requestPath, QLatin1String(kRequestInterface),
                      QStringLiteral("Response"), request.get(), SLOT(onResponse(uint, QVariantMap)));
    }
    // The chooser stays open as long as the user takes to choose.
    PortalRequest *listener = request.get();
    // The answer may have come while the reply was awaited. Its signal is then already past, and
    // waiting for another would not end.
    if (!listener->response)
        co_await qCoro(listener, &PortalRequest::answered);
    // The wait ends through answered, which is emitted only after response was set, so there is a
    // value to read.
    const uint response = *listener->response;
    m_bus.disconnect(QLatin1String(kService), requestPath, QLatin1String(kRequestInterface),
                     QStringLiteral("Response"), listener, SLOT(onResponse(uint, QVariantMap)));
    switch (response) {
    case 0:
        co_return Result{Outcome::shared, QString()};
    case 1:
        co_return Result{Outcome::dismissed, QString()};
    // Takes in kEnded, whether sent by the portal or set by the watcher, and any code not handled
    // above.
    default:
        co_return Result{Outcome::failed, QStringLiteral("the chooser ended without a choice")};
    }
}

#include "share_sheet.moc"
