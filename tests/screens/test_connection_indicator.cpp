#include <QLabel>
#include <QTcpServer>
#include <QScopeGuard>
#include <QtTest>

#include "front/front_fixture.h"
#include "home/connection_status_controller.h"
#include "l10n/app_localizations.h"
#include "realtime/websocket_manager.h"
#include "screens/home/connection_status_widget.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/tap_area.h"

using namespace std::chrono_literals;

namespace {

const QString kDevice = QStringLiteral("srv-indicator");

// A manager on the test server, with a reachable network check target.
struct Connection
{
    QTcpServer reachable;
    std::unique_ptr<WebSocketManager> manager;

    explicit Connection(const QString &baseUrl)
    {
        reachable.listen(QHostAddress::LocalHost, 0);
        manager = std::make_unique<WebSocketManager>(
            WebSocketManager::Settings{baseUrl, {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
    }
    // The connect's own limits (8 s for the socket, 13 s in all) would be 80
    // and 130 ms at the test's scale, too short on a loaded machine; what the
    // tests time comes after it, at their scale.
    bool connect()
    {
        const double scale = TimeScale::scale();
        TimeScale::setScaleForTesting(1.0);
        const bool connected = QCoro::waitFor(manager->initialize(kDevice, QStringLiteral("token")));
        TimeScale::setScaleForTesting(scale);
        return connected;
    }
};

} // namespace

class TestConnectionIndicator : public QObject
{
    Q_OBJECT

    TestServer m_server;

    int sent(const QString &event) { return int(m_server.events(event, kDevice).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        // 30 s of spacing are 300 ms, the 1 s flag 10 ms, the 500 ms follow-up 5 ms.
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY(m_server.start());
    }
    void init() { m_server.reset(); }

    void lastMessageLines_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QStringList>("lines");
        const QDateTime now = QDateTime::currentDateTime();
        auto ago = [&](int seconds) { return QJsonValue(now.addSecs(-seconds).toString(Qt::ISODateWithMs)); };
        QTest::newRow("none") << QJsonValue() << QStringList{"❌ 未收到任何消息"};
        QTest::newRow("five minutes") << ago(5 * 60 + 59)
                                      << QStringList{"📬 最后收到消息: 5分钟前", "✅ 消息接收正常"};
        QTest::newRow("six minutes") << ago(6 * 60) << QStringList{"📬 最后收到消息: 6分钟前", "⚠️ 警告：超过5分钟未收到消息"};
        QTest::newRow("unreadable") << QJsonValue("soon") << QStringList{"❌ 解析时间失败: Invalid date format: soon"};
    }
    void lastMessageLines()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QStringList, lines);
        QCOMPARE(ConnectionStatusController::lastMessageLines(value, QDateTime::currentDateTime()), lines);
    }

    void refreshesAreSpacedAndCounted()
    {
        // The 30 s spacing is 3 s here: the steps inside it must fit on a
        // loaded machine.
        TimeScale::setScaleForTesting(0.1);
        const auto restore = qScopeGuard([] { TimeScale::setScaleForTesting(0.01); });
        Connection c(m_server.baseUrl());
        QVERIFY(c.connect());
        ConnectionStatusController indicator(c.manager.get());
        indicator.forceRefreshDeviceStatus();
        QTRY_COMPARE(sent("request_group_devices_status"), 1);
        QCOMPARE(sent("batch_device_status_request"), 1);
        const QJsonObject batch = m_server.events("batch_device_status_request", kDevice).at(0).toObject();
        QVERIFY(QJsonDocument(batch).toJson().contains("optimized_refresh"));
        // Within 30 s: nothing more, though the 1 s flag is down again.
        QTRY_VERIFY(!indicator.isRefreshRunning());
        indicator.forceRefreshDeviceStatus();
        QTest::qWait(30);
        QCOMPARE(sent("batch_device_status_request"), 1);
        QCOMPARE(indicator.refreshCount(), 1);

        // The connection test's refresh is held back by the same spacing ...
        QStringList report = QCoro::waitFor(indicator.performConnectionTest());
        QCOMPARE(sent("batch_device_status_request"), 1);
        QCOMPARE(report.first(), QStringLiteral("🔌 WebSocket状态: 已连接"));
        QCOMPARE(report.mid(1, 2), (QStringList{"📤 发送测试消息...", "✅ 测试消息已发送"}));
        QCOMPARE(report.mid(report.size() - 2), (QStringList{"🔄 触发状态同步...", "✅ 状态同步请求已发送"}));
        QTRY_COMPARE(sent("connection_test"), 1);
        QTRY_COMPARE(sent("sync_messages"), 1);
        // ... and once past it, sends without moving it: a menu refresh right after waits only for the 1 s flag.
        QTest::qWait(TimeScale::scaledMs(30000) + 200);
        QCoro::waitFor(indicator.performConnectionTest());
        QTRY_COMPARE(sent("batch_device_status_request"), 2);
        QTRY_VERIFY(!indicator.isRefreshRunning());
        indicator.forceRefreshDeviceStatus();
        QTRY_COMPARE(sent("batch_device_status_request"), 3);
        QCOMPARE(indicator.refreshCount(), 3);
    }

    void twelveRefreshesPerIndicator()
    {
        Connection c(m_server.baseUrl());
        ConnectionStatusController indicator(c.manager.get());
        // Down: each attempt sends nothing but uses one of the twelve.
        for (int i = 0; i < 12; ++i)
            indicator.forceRefreshDeviceStatus();
        QCOMPARE(indicator.refreshCount(), 12);
        QVERIFY(c.connect());
        indicator.forceRefreshDeviceStatus();
        QTest::qWait(30);
        QCOMPARE(sent("batch_device_status_request"), 0);
        // A new indicator starts afresh.
        ConnectionStatusController fresh(c.manager.get());
        fresh.forceRefreshDeviceStatus();
        QTRY_COMPARE(sent("batch_device_status_request"), 1);
    }

    void reportWhileDown()
    {
        Connection c(m_server.baseUrl());
        ConnectionStatusController indicator(c.manager.get());
        QStringList lines;
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        const QStringList report = QCoro::waitFor(indicator.performConnectionTest());
        Console::setSinkForTesting({});
        QCOMPARE(report, (QStringList{"🔌 WebSocket状态: 未连接", "❌ 无法发送测试消息：连接断开", "❌ 未收到任何消息",
                                      "🔄 触发状态同步...", "✅ 状态同步请求已发送"}));
        QCOMPARE(lines, (QStringList{"🔄 强制同步消息...", "❌ WebSocket未连接，无法同步消息"}));
        QCOMPARE(indicator.refreshCount(), 1);
    }

    void pillFollowsTheConnection()
    {
        Connection c(m_server.baseUrl());
        FrontWindow w;
        auto *page = w.pushPage(QStringLiteral("home"));
        auto *pill = new ConnectionStatusWidget(c.manager.get(), page);
        pill->show();
        QCOMPARE(pill->getStatusText(), AppLocalizations::of().disconnected());
        QCOMPARE(pill->statusColour(), QColor(0xFF9E9E9E));
        QVERIFY(!pill->isPulsing());
        QVERIFY(qAbs(pill->pulseScale() - 0.98) < 0.01);
        QVERIFY(c.connect());
        QTRY_COMPARE(pill->getStatusText(), AppLocalizations::of().connected());
        QCOMPARE(pill->statusColour(), QColor(0xFF4CAF50));
        QCOMPARE(pill->pulseScale(), 1.0);
        // The server drops the socket: reconnecting, pulsing, orange.
        m_server.disconnect(QStringLiteral("transport"), kDevice);
        QTRY_COMPARE(pill->shownState(), ConnectionState::reconnecting);
        QVERIFY(pill->isPulsing());
        QCOMPARE(pill->statusColour(), QColor(0xFFFF9800));

        // A click while not connected reconnects; while connected it pings.
        QTRY_COMPARE(pill->shownState(), ConnectionState::connected);
        c.manager->disconnect();
        QTRY_COMPARE(pill->shownState(), ConnectionState::disconnected);
        const qsizetype before = m_server.connections(kDevice).size();
        // The reconnect's own limits at full length, as in connect().
        const double scale = TimeScale::scale();
        TimeScale::setScaleForTesting(1.0);
        QTest::mouseClick(pill, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.connections(kDevice).size() == before + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pill->shownState(), ConnectionState::connected, 20000);
        TimeScale::setScaleForTesting(scale);
        QCOMPARE(sent("ping"), 0);
        QTest::mouseClick(pill, Qt::LeftButton);
        QTRY_COMPARE(sent("ping"), 1);
    }

    void menuAndTestDialogs()
    {
        Connection c(m_server.baseUrl());
        QVERIFY(c.connect());
        FrontWindow w;
        auto *page = w.pushPage(QStringLiteral("home"));
        QPointer<ConnectionStatusWidget> pill = new ConnectionStatusWidget(c.manager.get(), page);
        pill->show();
        QPointer<DialogRoute> menu = pill->showDebugMenu();
        QVERIFY(menu);
        QTest::mouseClick(menu->content()->findChild<TapArea *>("debugSyncMessages"), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!menu || !menu->isOpen());
        QTRY_COMPARE(sent("sync_messages"), 1);

        // The test: its progress dialog, closed by its handle, then the report.
        menu = pill->showDebugMenu();
        QTest::mouseClick(menu->content()->findChild<TapArea *>("debugConnectionTest"), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(w.navigator->dialogs().size(), 1);
        QCOMPARE(w.navigator->dialogs().first()->content()->objectName(), QStringLiteral("connectionTestProgress"));
        QTRY_VERIFY(!w.navigator->dialogs().isEmpty()
                    && w.navigator->dialogs().last()->content()->objectName() == QLatin1String("connectionTestReport"));
        QCOMPARE(w.navigator->dialogs().size(), 1);
        const QList<QLabel *> lines = w.navigator->dialogs().first()->content()->findChildren<QLabel *>("reportLine");
        QCOMPARE(lines.first()->text(), QStringLiteral("🔌 WebSocket状态: 已连接"));
        w.navigator->dialogs().first()->close();

        // The indicator goes away during a test: the progress dialog still closes, nothing else opens.
        QCoro::Task<> running = pill->performConnectionTest();
        QPointer<DialogRoute> progress = w.navigator->dialogs().value(0);
        QVERIFY(progress);
        delete pill;
        QCoro::waitFor(std::move(running));
        QVERIFY(!progress || !progress->isOpen());
        QVERIFY(w.navigator->dialogs().isEmpty());
    }
};

QTEST_MAIN(TestConnectionIndicator)
#include "test_connection_indicator.moc"
