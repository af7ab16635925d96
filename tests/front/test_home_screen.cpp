/*
 * Drives the home screen against a test server and checks the filter and its badge, the sidebar's
 * groups, the dialogs, the pages pushed over the window, and the steps taken when the application
 * resumes. A typical test builds a HomeRig, marks the terms as accepted, opens the window, then
 * acts through clicks or the rig's state holders. Results are read from widgets, console lines and
 * the list of refresh triggers; the last two pile up, so tests clear them before the step they
 * measure. The server is shared and reset between tests. Application delays are scaled to a
 * hundredth, while the tests' own waits are real milliseconds.
 */
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QCoro/QCoroTask>
#include <QtTest>

#include "chat_screen/chat_screen.h"
#include "home/home_resume_sequence.h"
#include "home_rig.h"
#include "l10n/app_localizations.h"
#include "platform/preference_keys.h"
#include "screens/groups/group_management_screen.h"
#include "screens/groups/join_group_screen.h"
#include "screens/home/messages_tab.h"
#include "screens/memory/memory_space_screen.h"
#include "screens/settings/settings_screen.h"
#include "share/shared_content_handoff.h"
#include "support/test_server.h"
#include "utils/time_scale.h"
#include "widgets/busy_button.h"
#include "widgets/modern_dialog.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/terms_agreement_dialog.h"

namespace {

// Device ids are the group id plus a running number: "g1" with 2 devices gives "g10" and "g11".
// Another count with the same id therefore makes the same group in a changed state.
QJsonObject group(const QString &id, const QString &name, int devices = 1)
{
    QJsonArray list;
    for (int i = 0; i < devices; ++i)
        list.append(QJsonObject{{"id", id + QString::number(i)}, {"type", "Mac电脑"}});
    return QJsonObject{{"id", id}, {"name", name}, {"devices", list}};
}

// The sidebar's group items on show.
QList<QFrame *> groupItems(HomeScreen *home)
{
    QList<QFrame *> out;
    // findChildren() also finds items that are hidden, so they are sorted out here. isVisibleTo()
    // asks about the item within the list, whether or not the window itself is on screen.
    for (QFrame *item : home->groupList()->findChildren<QFrame *>(QStringLiteral("groupItem")))
        if (item->isVisibleTo(home->groupList()))
            out << item;
    return out;
}

// Null when no item on show has this id. Look an item up again after a change of groups instead of
// keeping the pointer, since the list may have been rebuilt.
QFrame *groupItem(HomeScreen *home, const QString &id)
{
    for (QFrame *item : groupItems(home))
        if (item->property("groupId").toString() == id)
            return item;
    return nullptr;
}

// Null when the top page is of another class, so a test can check the kind of page and get at it
// in one step.
template <class T> T *topPage(FrontWindow &w)
{
    return qobject_cast<T *>(w.navigator->topPage());
}

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT
private:
    // One server process serves the whole suite. Tests must not count on data another test left
    // there, because init() resets it.
    TestServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // A delay of 2000 ms in the application becomes 20 ms. Code that waits with QTest::qWait()
        // is not scaled.
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        // A failure in initTestCase() keeps the tests from running, and the server's output is
        // shown as the reason.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    }
    // QtTest calls this before each test function and again before each data row.
    void init() { m_server.reset(); }

    void filterCount_data()
    {
        QTest::addColumn<QJsonValue>("params"); // null: none
        QTest::addColumn<int>("count");
        QTest::newRow("none") << QJsonValue() << 0;
        QTest::newRow("empty") << QJsonValue(QJsonObject{}) << 0;
        // The index 0 means all messages and an empty keyword means none, so neither counts
        // although both keys are present.
        QTest::newRow("all, no keyword") << QJsonValue(QJsonObject{{"type", 0}, {"searchKeyword", ""}}) << 0;
        // The type and the keyword count one each, whatever the length of the keyword.
        QTest::newRow("image and a letter") << QJsonValue(QJsonObject{{"type", 2}, {"searchKeyword", "a"}}) << 2;
        QTest::newRow("all and a keyword") << QJsonValue(QJsonObject{{"type", 0}, {"searchKeyword", "k"}}) << 1;
        // The keyword is not trimmed: two blanks are a keyword like another.
        QTest::newRow("blanks count") << QJsonValue(QJsonObject{{"searchKeyword", "  "}}) << 1;
        QTest::newRow("video alone") << QJsonValue(QJsonObject{{"type", 3}}) << 1;
        // The text "0" is not the number 0, so it counts as a type that was set. The empty text in
        // the next row does not.
        QTest::newRow("type as text 0") << QJsonValue(QJsonObject{{"type", "0"}}) << 1;
        QTest::newRow("type empty text") << QJsonValue(QJsonObject{{"type", ""}}) << 0;
        QTest::newRow("null keyword") << QJsonValue(QJsonObject{{"searchKeyword", QJsonValue()}, {"type", 0}}) << 0;
    }
    void filterCount()
    {
        QFETCH(QJsonValue, params);
        QFETCH(int, count);
        // The null row becomes std::nullopt, which is how the screen says that no filter was set;
        // an empty object stays a given but empty filter.
        const std::optional<MessageFilterParams> p =
            params.isObject() ? std::optional<MessageFilterParams>(params.toObject()) : std::nullopt;
        QCOMPARE(HomeScreen::getFilterCount(p), count);
        QCOMPARE(HomeScreen::isFilterActive(p), count > 0);
    }

    void fileTypeFromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        // The extension is compared without regard to case, as "voice.M4A" and "notes.TXT" show
        // for other types.
        QTest::newRow("upper-case JPG") << "/tmp/photo.JPG" << "image";
        QTest::newRow("webp") << "a.webp" << "image";
        QTest::newRow("mov") << "/v/clip.mov" << "video";
        QTest::newRow("m4a") << "voice.M4A" << "audio";
        QTest::newRow("TXT") << "notes.TXT" << "document";
        QTest::newRow("pptx") << "deck.pptx" << "document";
        QTest::newRow("rtf") << "letter.rtf" << "document";
        // Only "gz" is looked at, which belongs to no known type; "file" is the answer for
        // whatever is left over.
        QTest::newRow("last extension only") << "archive.tar.gz" << "file";
        QTest::newRow("no dot") << "README" << "file";
        // The dot belongs to the folder, so the "pdf" before the last slash must not make the file
        // a document.
        QTest::newRow("dot in a folder") << "/home/a.pdf/README" << "file";
        QTest::newRow("trailing dot") << "name." << "file";
    }
    void fileTypeFromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QCOMPARE(SharedContentHandoff::getFileTypeFromPath(path), type);
    }

    void filterToggling()
    {
        HomeRig rig(m_server.baseUrl());
        // Without this the terms dialog would open over the window, as termsAskedUntilAgreed()
        // shows.
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        HomeScreen *home = rig.screen;
        // A group set by hand is enough to open a conversation; no login or server data is needed.
        // The conversation screen is there as soon as the call returns.
        rig.groups->setCurrentGroup(group("g1", "One"));
        ChatScreen *chat = home->messagesTab()->chatScreen();
        QVERIFY(chat);

        // Open: no filter, no badge, inactive look.
        home->toggleMessageFilter();
        QVERIFY(home->showFilterPanel());
        QVERIFY(chat->filterPanel());
        // An open panel is not yet a filter, so the button must not look active.
        QVERIFY(!home->filterButton()->isActive());

        // A choice in the panel changes nothing until it is confirmed; then the
        // filter is stored and the panel closes.
        QTest::mouseClick(chat->findChild<QPushButton *>("filterType2"), Qt::LeftButton);
        QVERIFY(home->showFilterPanel());
        // The optional is still empty here: the chip changed only the panel's own filter.
        QVERIFY(!home->filterParams());
        QTest::mouseClick(chat->findChild<QPushButton *>("filterConfirm"), Qt::LeftButton);
        QVERIFY(!home->showFilterPanel());
        QVERIFY(!chat->filterPanel());
        QCOMPARE(home->filterParams()->value("type").toInt(), 2);
        QVERIFY(home->filterButton()->isActive());
        // One for the type, none for the keyword, which the panel reports as an empty string.
        QCOMPARE(home->filterButton()->badge(), std::optional<int>(1));
        QCOMPARE(chat->filterParams()->value("type").toInt(), 2);
        // The exact text can be compared because QJsonObject keeps its keys sorted, so
        // "searchKeyword" comes before "type".
        QVERIFY(rig.console.contains(QStringLiteral("🔍 设置筛选参数: {\"searchKeyword\":\"\",\"type\":2}")));

        // Opening again clears the filter at once, and the panel shows it so:
        // the chip of all messages, nothing set.
        home->toggleMessageFilter();
        QVERIFY(home->showFilterPanel());
        QCOMPARE(home->filterParams(), std::nullopt);
        // The badge then holds the number 0, which is not the same as having no value.
        QCOMPARE(home->filterButton()->badge(), std::optional<int>(0));
        QVERIFY(chat->findChild<QPushButton *>("filterType0")->isChecked());
        QVERIFY(!chat->findChild<QPushButton *>("filterType2")->isChecked());
        QCOMPARE(chat->findChild<QLabel *>("filterStatus")->text(), AppLocalizations::of().filterInactive());
        home->closeFilterPanel();
        QVERIFY(!home->showFilterPanel());

        // An empty filter is logged as cleared.
        home->updateFilterParams(MessageFilterParams{});
        QVERIFY(rig.console.contains(QStringLiteral("🔍 清除筛选参数")));
        // The same conversation screen throughout.
        QCOMPARE(home->messagesTab()->chatScreen(), chat);
    }

    // A short window with the panel open over a conversation: the toolbar
    // keeps its height, so the memory space, the filter and the jump stay in reach.
    void toolbarKeepsItsHeightUnderAnOpenPanel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("800 x 600") << QSize(800, 600);
        QTest::newRow("900 x 600") << QSize(900, 600);
    }
    void toolbarKeepsItsHeightUnderAnOpenPanel()
    {
        QFETCH(QSize, size);
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        QList<QJsonObject> messages;
        // One message a minute, with the minute padded to two digits: i = 7 gives 00:07:00. Own
        // messages and those of others take turns.
        for (int i = 0; i < 30; ++i)
            messages << QJsonObject{{"id", QStringLiteral("m%1").arg(i)}, {"text", QStringLiteral("message %1").arg(i)},
                                    {"timestamp", QStringLiteral("2024-01-01T00:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0'))},
                                    {"isMe", i % 2 == 0}, {"status", "sent"}};
        // Stored before the window opens, and under the id of the group made current below, so
        // that the conversation has messages to lay out.
        rig.storage.saveChatMessages(QStringLiteral("group_g1"), messages);
        rig.open(size);
        HomeScreen *home = rig.screen;
        rig.groups->setCurrentGroup(group("g1", "One"));
        QVERIFY(home->messagesTab()->chatScreen());
        home->toggleMessageFilter();
        QTRY_VERIFY(home->messagesTab()->chatScreen()->filterPanel());
        auto *bar = home->findChild<QWidget *>(QStringLiteral("homeToolbar"));
        QVERIFY(bar);
        // Retried, because the layout settles only after the panel has opened. A toolbar squeezed
        // by the panel would stay below its size hint and time out.
        QTRY_COMPARE(bar->height(), bar->sizeHint().height());
        for (const char *name : {"memorySpaceButton", "messageFilterButton", "jumpToLatestButton"}) {
            auto *button = bar->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(button->isVisible() && button->height() >= button->sizeHint().height(), name);
        }
    }

    // Every notification of the groups clears the filter and closes its
    // panel: a status change or a reload of the same group as well as a switch.
    void everyGroupNotificationClearsTheFilter()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        HomeScreen *home = rig.screen;
        rig.groups->setCurrentGroup(group("g1", "One"));
        ChatScreen *chat = home->messagesTab()->chatScreen();
        // The toggle must come first, since opening the panel clears the filter and would undo the
        // update. A failing QCOMPARE in here leaves only the lambda, not the test.
        const auto setFilter = [home] {
            home->toggleMessageFilter();
            home->updateFilterParams(MessageFilterParams{{"type", 1}, {"searchKeyword", "cat"}});
            QCOMPARE(home->filterButton()->badge(), std::optional<int>(2));
        };
        setFilter();
        // From here on, a line or trigger found in the lists was caused by the steps below.
        rig.console.clear();
        rig.triggers.clear();

        // A status change of the same group.
        rig.groups->setCurrentGroup(group("g1", "One", 2));
        QVERIFY(rig.console.contains(QStringLiteral("检测到群组变化")));
        QCOMPARE(home->filterParams(), std::nullopt);
        QCOMPARE(home->filterButton()->badge(), std::optional<int>(0));
        QCOMPARE(chat->filterParams(), std::nullopt);

        // A reload of the list closes an open panel.
        home->toggleMessageFilter();
        QVERIFY(chat->filterPanel());
        // Sending the signal by hand stands in for the reload. The current group stays as it was,
        // so the notification alone must do the clearing.
        Q_EMIT rig.groups->changed();
        QVERIFY(!home->showFilterPanel());
        QVERIFY(!chat->filterPanel());
        QCOMPARE(home->messagesTab()->chatScreen(), chat);

        // Another group (past the coordinator's spacing, so that its trigger shows).
        setFilter();
        // Real milliseconds, not scaled ones.
        QTest::qWait(150);
        home->toggleMessageFilter();
        rig.groups->setCurrentGroup(group("g2", "Two"));
        QCOMPARE(home->filterParams(), std::nullopt);
        QVERIFY(!home->showFilterPanel());
        // Retried because the trigger may arrive after the switch itself has returned.
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("group_changed:群组切换")));
    }

    void sidebarShowsGroupsAndSwitches()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        HomeScreen *home = rig.screen;
        // Nothing loaded: the empty view.
        QVERIFY(home->groupList()->findChild<QLabel *>("noGroupsMessage"));
        QCOMPARE(home->findChild<QLabel *>("homeDeviceName")->text(), QStringLiteral("Parvela"));
        QVERIFY(home->messagesTab()->emptyState()->isVisible());
        // Without a group: the memory space asks for one, the jump does nothing.
        SnackLog snacks(rig.window->snacks);
        home->openMemorySpaceFromDesktop();
        QCOMPARE(snacks.texts, QStringList{QStringLiteral("请先选择群组")});
        home->jumpToLatestMessageFromDesktop();
        // Still only the home screen: the request without a group pushed no page.
        QCOMPARE(rig.window->navigator->pages().size(), 1);

        // Two groups from the server.
        HomeRig reg(m_server.baseUrl());
        // Each rig's constructor sets the console sink, so from now on lines go to the second rig
        // and the first one collects no more.
        reg.prefs.setBool(PreferenceKey::termsAccepted, true);
        // Registered before the window opens, so that the stored credentials are there when the
        // login starts.
        const QJsonObject first = reg.registerOnServer(m_server);
        reg.open();
        QTRY_VERIFY(reg.auth->isLoggedIn() && !reg.auth->isLoading());
        // waitFor() runs the event loop until the coroutine has finished, so the server's answer
        // is in when it returns.
        QVERIFY(QCoro::waitFor(reg.groups->createGroup(QStringLiteral("Second"))));
        // Fixes the selection, whichever group was current after the second one was created.
        reg.groups->setCurrentGroup(first);
        HomeScreen *two = reg.screen;
        QTRY_COMPARE(groupItems(two).size(), 2);
        const QString firstId = first.value("id").toString();
        QString secondId;
        // The server chose the id of the second group, so it is found as the one that is not the
        // first.
        for (QFrame *item : groupItems(two))
            if (item->property("groupId").toString() != firstId)
                secondId = item->property("groupId").toString();
        QVERIFY(!secondId.isEmpty());
        QVERIFY(groupItem(two, firstId)->property("selected").toBool());

        // A click on the current group does nothing.
        QSignalSpy changes(reg.groups.get(), &GroupProvider::changed);
        QTest::mouseClick(groupItem(two, firstId), Qt::LeftButton);
        QCOMPARE(changes.size(), 0);
        // A click on the other one makes it current.
        QTest::mouseClick(groupItem(two, secondId), Qt::LeftButton);
        QCOMPARE(reg.groups->currentGroup()->value("id").toString(), secondId);
        // The null check comes first because an item may be missing for a moment while the list
        // follows the switch.
        QTRY_VERIFY(groupItem(two, secondId) && groupItem(two, secondId)->property("selected").toBool());
        QCOMPARE(two->messagesTab()->chatKey(), QStringLiteral("chat_") + secondId);

        // A notification that changes no selection keeps the items as they
        // are, so a click in between still lands.
        QPointer<QFrame> kept = groupItem(two, firstId);
        reg.groups->setCurrentGroup(*reg.groups->currentGroup());
        // The QPointer turns null when the item is deleted, so this fails for a rebuilt list as
        // well as for a hidden item.
        QVERIFY(kept && kept->isVisibleTo(two->groupList()));
        QTest::mouseClick(kept, Qt::LeftButton);
        QCOMPARE(reg.groups->currentGroup()->value("id").toString(), firstId);
    }

    // More groups than a short window holds: the list scrolls, each item keeps
    // its height and the footer stays on screen.
    void manyGroupsScrollAndKeepTheFooter()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        const QJsonObject first = rig.registerOnServer(m_server);
        rig.open(QSize(800, 600));
        QTRY_VERIFY(rig.auth->isLoggedIn() && !rig.auth->isLoading());
        // The registration brought the first group and these are eight more, which makes the nine
        // items expected below.
        for (int i = 2; i <= 9; ++i)
            QVERIFY(QCoro::waitFor(rig.groups->createGroup(QStringLiteral("Group %1").arg(i))));
        rig.groups->setCurrentGroup(first);
        HomeScreen *home = rig.screen;
        QTRY_COMPARE(groupItems(home).size(), 9);
        for (QFrame *item : groupItems(home))
            QTRY_VERIFY(item->height() >= item->sizeHint().height());
        for (const char *name : {"settingsButton", "logoutButton"}) {
            auto *button = home->findChild<QWidget *>(QLatin1String(name));
            // The button's rectangle in the window's coordinates. It must lie wholly inside 800 x
            // 600; isVisible() alone would also be true for a button pushed past the edge.
            const QRect shown(button->mapTo(&rig.window->window, QPoint(0, 0)), button->size());
            QVERIFY2(button->isVisible() && rig.window->window.rect().contains(shown), name);
        }
        auto *scroll = home->findChild<QScrollArea *>(QStringLiteral("groupScroll"));
        // A maximum above 0 means that the list is taller than the space it is shown in.
        QVERIFY(scroll && scroll->verticalScrollBar()->maximum() > 0);
    }

    void groupSwitchStartsTheNewConversationWithoutTheFilter()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        HomeScreen *home = rig.screen;
        rig.groups->setCurrentGroup(group("g1", "One"));
        // Sets the filter without the panel, so the panel's own closing plays no part in the
        // result.
        home->updateFilterParams(MessageFilterParams{{"type", 2}, {"searchKeyword", "cat"}});
        QList<std::optional<MessageFilterParams>> openedWith;
        // Reads the filter at the moment the screen is announced, so a screen that starts with the
        // old filter and is corrected later would be caught. Connected after "g1" was opened, it
        // counts only the screen for "g2".
        connect(home->messagesTab(), &MessagesTab::chatScreenOpened, this,
                [&](ChatScreen *chat) { openedWith << chat->filterParams(); });
        rig.groups->setCurrentGroup(group("g2", "Two"));
        // One conversation screen, made once, with no filter.
        QCOMPARE(openedWith.size(), 1);
        QCOMPARE(openedWith.first(), std::nullopt);
        QCOMPARE(home->filterParams(), std::nullopt);
    }

    void createGroupSuccessAndFailureTexts()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.registerOnServer(m_server);
        rig.open();
        QTRY_VERIFY(rig.auth->isLoggedIn() && !rig.auth->isLoading());
        SnackLog snacks(rig.window->snacks);
        // Goes through the dialog as a user does and returns once it is closed, which also happens
        // when the server refuses. The QPointer covers a dialog that is deleted on closing.
        const auto create = [&](const QString &name) {
            QPointer<DialogRoute> dialog = rig.screen->showCreateGroupDialog();
            auto *field = dialog->content()->findChild<QLineEdit *>("groupNameField");
            QTest::keyClicks(field, name);
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isOpen(), 15000);
        };
        create(QStringLiteral("Team"));
        QTRY_COMPARE(snacks.texts, QStringList{AppLocalizations::of().groupCreatedSuccessfully(QStringLiteral("Team"))});
        // This red marks an error bar, as createGroupDialogValidatesAndStaysUsable() checks from
        // the other side.
        QCOMPARE(rig.window->snacks->barWidget()->styleSheet().contains(QStringLiteral("rgba(239, 68, 68")), false);

        // The server's own refusal text, else the fixed one.
        m_server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/create-group"), 201,
                        QJsonObject{{"success", false}, {"message", QStringLiteral("群组名称已存在")}});
        create(QStringLiteral("Team"));
        // The number of texts is awaited first, so that last() does not read the previous one.
        QTRY_COMPARE(snacks.texts.size(), 2);
        QCOMPARE(snacks.texts.last(), QStringLiteral("群组名称已存在"));
        m_server.clearScripts();
        // The status is 201 in both cases, so the refusal has to be read from "success" in the
        // body. Without a "message" the fixed text is shown.
        m_server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/create-group"), 201,
                        QJsonObject{{"success", false}});
        create(QStringLiteral("Other"));
        QTRY_COMPARE(snacks.texts.size(), 3);
        QCOMPARE(snacks.texts.last(), QStringLiteral("创建群组失败"));
    }

    void memorySpaceAndPagesOpenOverTheWindow()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        HomeScreen *home = rig.screen;
        rig.groups->setCurrentGroup(group("g9", "Nine"));
        home->openMemorySpaceFromDesktop();
        auto *memory = topPage<MemorySpaceScreen>(*rig.window);
        QVERIFY(memory);
        QCOMPARE(memory->groupId(), std::optional<QString>(QStringLiteral("g9")));
        // Opened from the home window, the page is for the group as a whole and names no device.
        QCOMPARE(memory->deviceId(), std::nullopt);
        // The page works on the same holders and chat service as the home screen, not on copies,
        // so both see the same state.
        QCOMPARE(memory->services().groups, rig.groups.get());
        QCOMPARE(memory->services().chat, home->services().chat);
        // The page bar takes it off again.
        QTest::mouseClick(memory->pageBar()->backButton(), Qt::LeftButton);
        // The page goes some time after the click, so the result is awaited.
        QTRY_COMPARE(rig.window->navigator->topPage(), home);
        // The conversation's sideways swipe asks for the same page.
        QTRY_VERIFY(home->messagesTab()->chatScreen());
        // The signal is sent by hand in place of a real swipe.
        Q_EMIT home->messagesTab()->chatScreen()->memorySpaceRequested();
        auto *swiped = topPage<MemorySpaceScreen>(*rig.window);
        QVERIFY(swiped);
        QCOMPARE(swiped->groupId(), std::optional<QString>(QStringLiteral("g9")));
        QTest::mouseClick(swiped->pageBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.window->navigator->topPage(), home);

        // The jump reaches the open conversation, which says so.
        SnackLog snacks(rig.window->snacks);
        QTest::mouseClick(home->findChild<ToolbarButton *>("jumpToLatestButton"), Qt::LeftButton);
        // The time limit is in real milliseconds, and the scale does not shorten it.
        QTRY_COMPARE_WITH_TIMEOUT(snacks.texts, QStringList{AppLocalizations::of().jumpedToLatestMessage()}, 10000);

        home->showGroupManagement(group("g9", "Nine"));
        auto *management = topPage<GroupManagementScreen>(*rig.window);
        QVERIFY(management);
        QCOMPARE(management->group().value("id").toString(), QStringLiteral("g9"));
        QTest::mouseClick(management->findChild<QPushButton *>("backButton"), Qt::LeftButton);
        QCOMPARE(rig.window->navigator->topPage(), home);

        home->showJoinGroupOptions();
        QVERIFY(topPage<JoinGroupScreen>(*rig.window));
        // Waits until the page has reached its resting place before it is taken off again.
        QTRY_COMPARE(rig.window->navigator->topPage()->pos(), QPoint(0, 0));
        rig.window->navigator->removePage(rig.window->navigator->topPage());
        QTest::mouseClick(home->findChild<QPushButton *>("settingsButton"), Qt::LeftButton);
        QVERIFY(topPage<SettingsScreen>(*rig.window));
    }

    void createGroupDialogValidatesAndStaysUsable()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        SnackLog snacks(rig.window->snacks);
        QTest::mouseClick(rig.screen->findChild<QPushButton *>("createGroupButton"), Qt::LeftButton);
        // value(0) gives null for an empty list, so a dialog that did not open fails the next line
        // instead of stopping the program.
        QPointer<DialogRoute> dialog = rig.window->navigator->dialogs().value(0);
        QVERIFY(dialog);
        auto *field = dialog->content()->findChild<QLineEdit *>("groupNameField");
        QTRY_VERIFY(field->hasFocus());
        // A click outside does not close it.
        clickBarrier(dialog);
        QVERIFY(dialog && dialog->isOpen());

        // Blanks alone are no name: the dialog answers with the same request as for an empty
        // field.
        QTest::keyClicks(field, QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(snacks.texts, QStringList{AppLocalizations::of().pleaseEnterGroupName()});
        QCOMPARE(rig.window->snacks->barWidget()->styleSheet().contains(QStringLiteral("rgba(239, 68, 68")), true);
        QVERIFY(dialog && dialog->isOpen());
        // The field and the button must be usable again after the refusal, or the dialog could
        // only be cancelled.
        QVERIFY(field->isEnabled());
        QVERIFY(dialog->content()->findChild<QPushButton *>("createGroupConfirm")->isEnabled());

        QTest::mouseClick(dialog->content()->findChild<QPushButton *>("createGroupCancel"), Qt::LeftButton);
        QVERIFY(!dialog || !dialog->isOpen());
    }

    void termsAskedUntilAgreed()
    {
        // The terms are left unaccepted here, which is what brings up the dialog.
        HomeRig rig(m_server.baseUrl());
        rig.open();
        // Not agreed yet: the dialog, which a click outside does not close.
        QTRY_COMPARE(rig.window->navigator->dialogs().size(), 1);
        QPointer<DialogRoute> terms = rig.window->navigator->dialogs().first();
        auto *body = qobject_cast<TermsAgreementDialog *>(terms->content());
        QVERIFY(body);
        clickBarrier(terms);
        QVERIFY(terms && terms->isOpen());
        // Drops the triggers of the start, so that the refresh found below follows from the
        // agreement.
        rig.triggers.clear();
        body->setAgreed(true);
        QTest::mouseClick(body->agreeButton(), Qt::LeftButton);
        QTRY_VERIFY(!terms || !terms->isOpen());
        // The key is spelled out, so a change of the name it is stored under would show here.
        QCOMPARE(rig.prefs.getBool("terms_accepted"), std::optional<bool>(true));
        // 500 ms later the states are refreshed.
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
        QVERIFY(rig.console.contains(QStringLiteral("✅ 状态刷新完成")));

        // Agreed: a later home window asks nothing.
        HomeRig again(m_server.baseUrl());
        again.prefs.setBool(PreferenceKey::termsAccepted, true);
        again.open();
        // 50 real milliseconds cover 5 seconds of scaled delays, enough for a dialog that is
        // merely late.
        QTest::qWait(50);
        QVERIFY(again.window->navigator->dialogs().isEmpty());
    }

    void resumeWhileConnected()
    {
        // A listener on a free local port serves as the manager's check target, so the check does
        // not depend on an outside network.
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress::LocalHost, 0));
        HomeRig rig(m_server.baseUrl(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())});
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.storeCredentials();
        rig.open();
        // The window's own start connects with the stored credentials (the
        // login holder, or the coordinator's reconnect at start); a connect of
        // the test's own would race them.
        QTRY_COMPARE_WITH_TIMEOUT(rig.manager->connectionState(), ConnectionState::connected, 10000);
        // Compared again after the resume: an unchanged number means that the live connection was
        // kept and not replaced.
        const quint64 generation = rig.manager->socketGeneration();
        QTest::qWait(150); // past the coordinator's spacing
        rig.triggers.clear();
        rig.console.clear();

        // Both steps are needed, since the resume must follow a pause to count as a return from
        // the background.
        rig.lifecycle.setState(AppLifecycleState::paused);
        rig.lifecycle.setState(AppLifecycleState::resumed);
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
        QVERIFY(rig.console.contains(QStringLiteral("⏸️ 应用暂停")));
        QVERIFY(rig.console.contains(QStringLiteral("🔄 应用生命周期变化: resumed")));
        QVERIFY(rig.console.contains(QStringLiteral("🔄 应用恢复 - 使用事件驱动状态刷新")));
        QVERIFY(!rig.console.join('\n').contains(QStringLiteral("尝试重连")));
        QCOMPARE(rig.manager->socketGeneration(), generation);
        const QStringList names = rig.triggerNames();
        QCOMPARE(names.count(QStringLiteral("app_resume:从后台恢复")), 1);
        QCOMPARE(names.count(QStringLiteral("manual_refresh:用户交互")), 1);
        QCOMPARE(names.count(QStringLiteral("manual_refresh:应用恢复后强制刷新")), 1);
        // The refresh for the user's interaction comes at once, the forced one only after a delay,
        // so their order is fixed.
        QVERIFY(names.indexOf(QStringLiteral("manual_refresh:用户交互"))
                < names.indexOf(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
        // Connected: the server hears that the device is active.
        QVERIFY(TestServer::waitFor([&] { return !m_server.events("device_activity_update").isEmpty(); }));
    }

    void resumeWhileDisconnected()
    {
        QTcpServer reachable;
        QVERIFY(reachable.listen(QHostAddress::LocalHost, 0));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // The port is read before close(), because a closed server reports 0. Once closed, nothing
        // listens there and connections are refused.
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // The check target answers while the server does not, so this is a dead server and not a
        // missing network.
        HomeRig rig(dead, {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())});
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.storeCredentials();
        rig.open();
        // Makes one attempt fail for certain and then disconnects, so that the resume starts from
        // a known state.
        QVERIFY(!QCoro::waitFor(rig.manager->initialize(QStringLiteral("srv-dev-1"), QStringLiteral("token-srv-dev-1"))));
        rig.manager->disconnect();
        QTest::qWait(150);
        rig.triggers.clear();
        rig.console.clear();

        rig.lifecycle.setState(AppLifecycleState::paused);
        rig.lifecycle.setState(AppLifecycleState::resumed);
        QTRY_VERIFY_WITH_TIMEOUT(rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")), 15000);
        // The first reconnect fails; the manager gets exactly one more.
        const QStringList wanted{QStringLiteral("🔄 WebSocket未连接，尝试重连..."), QStringLiteral("✅ WebSocket重连成功"),
                                 QStringLiteral("🔄 WebSocket管理器未连接，尝试重连..."),
                                 QStringLiteral("✅ WebSocket管理器重连成功")};
        // Picks the four lines out of the console in the order they came. Comparing the whole list
        // catches a missing, a repeated and a misplaced attempt.
        QStringList seen;
        for (const QString &line : rig.console)
            if (wanted.contains(line))
                seen << line;
        QCOMPARE(seen, wanted);
        QVERIFY(rig.manager->connectionState() != ConnectionState::connected);
        const QStringList names = rig.triggerNames();
        QCOMPARE(names.count(QStringLiteral("manual_refresh:用户交互")), 1);
        QCOMPARE(names.count(QStringLiteral("manual_refresh:应用恢复后强制刷新")), 1);
    }

    void resumeTimerDiesWithTheScreen()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        QTest::qWait(150);
        // Connected state is not needed: the socket reports down and the
        // manager has no credentials, so both reconnects return at once.
        rig.triggers.clear();
        rig.lifecycle.setState(AppLifecycleState::paused);
        rig.lifecycle.setState(AppLifecycleState::resumed);
        // The first refresh shows that the sequence is running and its delayed step still to come;
        // the screen has to be removed in between.
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("manual_refresh:用户交互")));
        rig.window->navigator->removePage(rig.screen);
        // Long enough for the delayed refresh to have come, had it outlived the screen.
        QTest::qWait(100);
        QVERIFY(!rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
    }

    void resumeSequenceRunsWithoutAWindow()
    {
        HomeRig rig(m_server.baseUrl());
        rig.makeProviders();
        // Stands for the window being there. The lambda reads it by reference when asked, so a
        // later change takes effect in a sequence already under way.
        bool up = true;
        HomeResumeSequence resume({rig.groups.get(), rig.refresh.get(), rig.socket.get(), rig.manager.get(), &rig.share},
                                  [&up] { return up; });
        // Connected by hand, because there is no home screen here to pass the lifecycle on.
        QObject::connect(&rig.lifecycle, &AppLifecycle::stateChanged, &resume,
                         &HomeResumeSequence::didChangeAppLifecycleState);
        rig.lifecycle.setState(AppLifecycleState::paused);
        rig.lifecycle.setState(AppLifecycleState::resumed);
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
        QCOMPARE(rig.triggerNames().count(QStringLiteral("app_resume:从后台恢复")), 1);
        QCOMPARE(rig.triggerNames().count(QStringLiteral("manual_refresh:用户交互")), 1);
        QVERIFY(rig.console.contains(QStringLiteral("🔄 WebSocket未连接，尝试重连...")));

        // Once its window is down the delayed refresh does not run.
        rig.triggers.clear();
        rig.lifecycle.setState(AppLifecycleState::paused);
        rig.lifecycle.setState(AppLifecycleState::resumed);
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("manual_refresh:用户交互")));
        up = false;
        // 2000 ms scaled is 20 ms, and three times that leaves a margin of 40 ms.
        QTest::qWait(TimeScale::scaledMs(2000) * 3);
        QVERIFY(!rig.triggerNames().contains(QStringLiteral("manual_refresh:应用恢复后强制刷新")));
    }

    void firstFrameStartsTheCoordinator()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool(PreferenceKey::termsAccepted, true);
        rig.open();
        QTRY_VERIFY(rig.triggerNames().contains(QStringLiteral("app_start:应用启动")));
        QVERIFY(rig.console.contains(QStringLiteral("✅ 系统分享监听器设置完成")));
        // Checks the handler itself as well as the console line, since the line alone would not
        // prove that one is set.
        QVERIFY(rig.share.onSharedContent());
    }
};

QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
