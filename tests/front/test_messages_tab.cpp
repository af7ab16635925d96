/*
 * Checks how the messages tab turns the provider's current group into a conversation record and a
 * chat screen. The table-driven test calls the static record builder with plain JSON, without a
 * window. The other tests build the services in Groups, push a tab onto a FrontWindow's navigator
 * and then act as the home screen: setCurrentGroup chooses the conversation and setFields passes
 * the filter state down. What comes back through the filter callbacks is recorded in local lists
 * and counters, which the tests compare after each click.
 */
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "api/chat_service.h"
#include "chat/chat_screen_key_manager.h"
#include "chat/chat_screen_state.h"
#include "chat_screen/chat_screen.h"
#include "front_fixture.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "providers/group_provider.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "screens/home/messages_tab.h"
#include "storage/local_storage_service.h"
#include "support/fake_platform_profile.h"
#include "support/temp_home.h"
#include "utils/time_scale.h"

namespace {

// Builds one entry of a group's devices array. A null type leaves the key out altogether, while an
// empty but non-null string would still be inserted; the record table uses QString() to get a
// device with no type.
QJsonObject device(const QString &id, const QString &type, bool online = false)
{
    QJsonObject d{{QStringLiteral("id"), id}, {QStringLiteral("isOnline"), online}};
    if (!type.isNull())
        d.insert(QStringLiteral("type"), type);
    return d;
}

// Nothing answers at the server's address; the connection is never opened.
struct Groups
{
    // Members are constructed in this order and destroyed in reverse, and later ones hold paths,
    // references or pointers to earlier ones: prefs needs home's path, socket needs manager and
    // prefs, provider needs prefs, socket, manager, platform and http. Moving a member above
    // something it uses would hand out an object that is not yet constructed.
    TempHome home;
    PreferencesStore prefs{home.path() + QStringLiteral("/prefs.json")};
    ApiClient http;
    FakePlatformProfile platform;
    WebSocketManager manager{WebSocketManager::Settings{QStringLiteral("http://127.0.0.1:9"), {}}};
    WebSocketService socket{&manager, RealtimeCredentials::fromPreferences(&prefs)};
    GroupProvider provider{GroupProvider::Services{&prefs, nullptr, &socket, &manager,
                                                   QStringLiteral("http://127.0.0.1:9/api"), &platform, &http}};
    LocalStorageService storage{prefs, home.path() + QStringLiteral("/store")};
    std::shared_ptr<ChatService> chat = std::make_shared<ChatService>(QStringLiteral("http://127.0.0.1:9/api"), prefs, http);

    // What a home window hands its messages tab.
    HomeScreen::Services services()
    {
        HomeScreen::Services s;
        s.groups = &provider;
        s.storage = &storage;
        s.chat = chat;
        s.preferences = &prefs;
        return s;
    }
};

} // namespace

class TestMessagesTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before the first test and its data function, so the time scale and the
        // language are fixed before a window is made or a localized text is read.
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    void conversationRecord_data()
    {
        // Expected texts come from the localizations rather than from literals, so the rows stay
        // right when an English wording changes.
        const AppLocalizations t = AppLocalizations::of();
        QTest::addColumn<QJsonObject>("group");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("lastMessage");
        QTest::addColumn<bool>("isOnline");

        // One online device that is a Mac: the subtitle is the "only myself" text instead of a
        // count of 1, and the last message differs from the group chat prompt of the other rows.
        QTest::newRow("only this Mac")
            << QJsonObject{{"id", "g1"}, {"name", "Desk"}, {"devices", QJsonArray{device("d1", "Mac电脑", true)}}}
            << "Desk" << t.onlyMyself() << "💻" << t.parvela() << true;
        // The computer comes first in the array, yet the phone decides the avatar, so the choice
        // must not depend on device order. Neither device is online, hence false.
        QTest::newRow("iPhone wins over the computer")
            << QJsonObject{{"id", "g2"},
                           {"name", "Home"},
                           {"devices", QJsonArray{device("d1", "Mac电脑"), device("d2", "iPhone 15")}}}
            << "Home" << t.devicesCount(2) << "📱" << t.clickToStartGroupChat() << false;
        // A missing devices array counts as zero devices. The numeric id also takes the integer
        // path of the id check and must come out as "group_7".
        QTest::newRow("no devices key")
            << QJsonObject{{"id", 7}, {"name", "Empty"}} << "Empty" << t.devicesCount(0) << "👥"
            << t.clickToStartGroupChat() << false;
        // Lower-case "iphone" must not match, so the type comparison is case-sensitive. The device
        // without a type still counts, giving 3, and the missing name falls back to the general
        // groups title.
        QTest::newRow("no name, types that match nothing")
            << QJsonObject{{"id", "g4"},
                           {"devices", QJsonArray{device("d1", "iphone"), device("d2", QString()), device("d3", "Pad")}}}
            << t.groups() << t.devicesCount(3) << "👥" << t.clickToStartGroupChat() << false;
    }
    void conversationRecord()
    {
        QFETCH(QJsonObject, group);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, avatar);
        QFETCH(QString, lastMessage);
        QFETCH(bool, isOnline);
        const ConversationRecord r = MessagesTab::buildConversationRecord(group);
        const QJsonValue id = group.value("id");
        // QJsonValue::toString() gives an empty string for a number, so a numeric id has to be
        // converted separately before the prefix is compared.
        QCOMPARE(r.value("id").toString(),
                 QStringLiteral("group_") + (id.isString() ? id.toString() : QString::number(id.toInt())));
        QCOMPARE(r.value("type").toString(), QStringLiteral("group"));
        QCOMPARE(r.value("title").toString(), title);
        QCOMPARE(r.value("subtitle").toString(), subtitle);
        QCOMPARE(r.value("avatar").toString(), avatar);
        QCOMPARE(r.value("lastMessage").toString(), lastMessage);
        QCOMPARE(r.value("isOnline").toBool(), isOnline);
        // The default of -1 makes a missing or non-numeric count fail; the usual default of 0
        // would pass unnoticed.
        QCOMPARE(r.value("unreadCount").toInt(-1), 0);
        // The record carries the whole source group unchanged, including keys that no other field
        // of the record uses.
        QCOMPARE(r.value("groupData").toObject(), group);
        // A local time without a zone.
        const QString lastTime = r.value("lastTime").toString();
        QVERIFY(QDateTime::fromString(lastTime, Qt::ISODateWithMs).isValid());
        QVERIFY(!lastTime.endsWith(QLatin1Char('Z')));
    }

    // No group is ever set here, so the tab must show its placeholder and have no chat screen. The
    // two empty callbacks are never needed on this path.
    void emptyStateWithoutCurrentGroup()
    {
        Groups g;
        FrontWindow w;
        auto *tab = new MessagesTab(g.services(), false, std::nullopt, {}, {});
        w.navigator->push(tab);
        QVERIFY(!tab->chatScreen());
        QVERIFY(tab->emptyState()->isVisible());
        QVERIFY(tab->emptyState()->findChild<QLabel *>(QStringLiteral("pleaseSelectGroup")));
    }

    // The chat screen's identity follows the group id: new device data or a new filter must update
    // the existing screen, and only another id may replace it.
    void sameGroupKeepsItsScreenAnotherGroupGetsANewOne()
    {
        Groups g;
        FrontWindow w;
        QList<MessageFilterParams> changes;
        int closes = 0;
        auto *tab = new MessagesTab(
            g.services(), false, std::nullopt, [&](const MessageFilterParams &p) { changes << p; },
            [&] { ++closes; });
        w.navigator->push(tab);

        // The home screen redraws the tab on every group notification.
        QObject::connect(&g.provider, &GroupProvider::changed, tab, [&] {
            // Feeds the screen's own panel state and filter back in, so a group notification does
            // not reset them. Before the first group there is no screen, and the guards supply
            // false and no filter instead.
            tab->setFields(tab->chatScreen() && tab->chatScreen()->showFilterPanel(),
                           tab->chatScreen() ? tab->chatScreen()->filterParams() : std::nullopt,
                           [&](const MessageFilterParams &p) { changes << p; }, [&] { ++closes; });
        });
        const QJsonObject a{{"id", "ga"}, {"name", "A"}, {"devices", QJsonArray{device("d1", "Mac电脑")}}};
        g.provider.setCurrentGroup(a);
        // A QPointer turns null when the screen is deleted, which is how the end of this test sees
        // that the old screen is really gone. The screen must exist as soon as setCurrentGroup
        // returns, as no events are processed in between.
        QPointer<ChatScreen> first = tab->chatScreen();
        QVERIFY(first);
        // The tab's key and the conversation's id use different prefixes for the same group:
        // "chat_ga" here, "group_ga" in the record below.
        QCOMPARE(tab->chatKey(), QStringLiteral("chat_ga"));
        QCOMPARE(ChatScreenKeyManager::callbackOwner(), static_cast<const QObject *>(first->state()));
        QCOMPARE(first->conversation().value("id").toString(), QStringLiteral("group_ga"));
        // The conversation works on the home window's collaborators.
        QCOMPARE(first->services().groups, &g.provider);
        QCOMPARE(first->services().storage, &g.storage);
        QCOMPARE(first->services().chat, g.chat);

        // A status change of the same group: the same screen, new values.
        QJsonObject aOnline = a;
        // The id stays "ga" while the devices grow from one to two, so the subtitle must move to
        // the count text for 2 on the very same screen.
        aOnline.insert("devices", QJsonArray{device("d1", "Mac电脑", true), device("d2", "iPhone")});
        g.provider.setCurrentGroup(aOnline);
        QCOMPARE(tab->chatScreen(), first.data());
        QCOMPARE(first->conversation().value("subtitle").toString(), AppLocalizations::of().devicesCount(2));

        // A new filter from the home screen redraws the same screen.
        tab->setFields(true, MessageFilterParams{{"type", 2}}, [&](const MessageFilterParams &p) { changes << p; },
                    [&] { ++closes; });
        QCOMPARE(tab->chatScreen(), first.data());
        QVERIFY(first->showFilterPanel());
        QCOMPARE(first->filterParams()->value("type").toInt(), 2);
        QVERIFY(first->filterPanel()->isVisible());

        // Another group: the old screen goes, a new one comes.
        g.provider.setCurrentGroup(QJsonObject{{"id", "gb"}, {"name", "B"}});
        QVERIFY(tab->chatScreen() && tab->chatScreen() != first.data());
        QCOMPARE(tab->chatKey(), QStringLiteral("chat_gb"));
        // Deletion of the old screen may wait for the event loop, so this polls instead of
        // checking at once.
        QTRY_VERIFY(!first);
        // Checked after the old screen's destruction on purpose: its teardown must not take the
        // callback registration away from the screen that replaced it.
        QCOMPARE(ChatScreenKeyManager::callbackOwner(), static_cast<const QObject *>(tab->chatScreen()->state()));
    }

    // Follows a filter from the panel back to the home screen's callbacks. One list records the
    // parameters, the other the sequence of calls, because closing depends on which callback comes
    // first.
    void filterHandOverOfTheConversation()
    {
        Groups g;
        FrontWindow w;
        QList<MessageFilterParams> changes;
        QStringList order;
        auto *tab = new MessagesTab(
            g.services(), true, MessageFilterParams{{"type", 1}, {"searchKeyword", "x"}},
            [&](const MessageFilterParams &p) {
                changes << p;
                order << QStringLiteral("changed");
            },
            [&] { order << QStringLiteral("closed"); });
        w.navigator->push(tab);
        g.provider.setCurrentGroup(QJsonObject{{"id", "ga"}});
        // Nothing is connected to the provider's changed signal in this test, so this call stands
        // in for the home screen's redraw after the group was set.
        tab->setFields(true, MessageFilterParams{{"type", 1}, {"searchKeyword", "x"}},
                       [&](const MessageFilterParams &p) {
                           changes << p;
                           order << QStringLiteral("changed");
                       },
                       [&] { order << QStringLiteral("closed"); });
        // Kept as a plain pointer through the later setFields call, which is fine because the
        // group does not change and the tab therefore keeps this screen.
        ChatScreen *chat = tab->chatScreen();
        QVERIFY(chat->filterPanel());

        // Choosing a type changes only the panel; confirming hands the new
        // parameters over, the panel's keyword kept.
        QTest::mouseClick(chat->findChild<QPushButton *>(QStringLiteral("filterType3")), Qt::LeftButton);
        QVERIFY(changes.isEmpty());
        QTest::mouseClick(chat->findChild<QPushButton *>(QStringLiteral("filterConfirm")), Qt::LeftButton);
        QVERIFY(!changes.isEmpty());
        // The type went from 1 to 3 while "x" came along from the filter given at the start; a
        // hand-over with only the changed key would lose the search.
        QCOMPARE(changes.first().value("type").toInt(), 3);
        QCOMPARE(changes.first().value("searchKeyword").toString(), QStringLiteral("x"));

        // Closing hands over the current filter first, then closes.
        order.clear();
        QTest::mouseClick(chat->findChild<QAbstractButton *>(QStringLiteral("filterClose")), Qt::LeftButton);
        QCOMPARE(order, (QStringList{QStringLiteral("changed"), QStringLiteral("closed")}));

        // Without a filter, closing only closes.
        tab->setFields(true, std::nullopt, [&](const MessageFilterParams &p) { changes << p; },
                    [&] { order << QStringLiteral("closed"); });
        order.clear();
        // The list already holds entries from the confirm and the first close, so only its growth
        // can show whether a further hand-over took place.
        const qsizetype before = changes.size();
        QTest::mouseClick(chat->findChild<QAbstractButton *>(QStringLiteral("filterClose")), Qt::LeftButton);
        QCOMPARE(changes.size(), before);
        QCOMPARE(order, QStringList{QStringLiteral("closed")});
        // The panel starts from "all" when it has no filter.
        QVERIFY(chat->findChild<QPushButton *>(QStringLiteral("filterType0"))->isChecked());
    }
};

// The Q_OBJECT class is defined in a .cpp, so its generated .moc must be included after it, or the
// meta-object code is missing from the build.
QTEST_MAIN(TestMessagesTab)
#include "test_messages_tab.moc"
