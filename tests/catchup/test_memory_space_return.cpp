/*
 * Opens a chat on a stored conversation, puts the memory space on top of it, rewrites the stored
 * file underneath and goes back, then checks the flags the chat now holds. One helper writes the
 * JSON file and the other reads the chat's in-memory state, so the new flags can only show up once
 * the chat has loaded the file again. The server is started once and reset at the start of each
 * data row.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QtTest>

#include "chat/chat_screen_state.h"
#include "chat_screen/chat_screen.h"
#include "front/home_rig.h"
#include "l10n/app_localizations.h"
#include "screens/home/messages_tab.h"
#include "screens/memory/memory_space_screen.h"
#include "utils/time_scale.h"
#include "widgets/page_bar.h"

namespace {

QJsonObject message(const QString &id, bool memory)
{
    return QJsonObject{{"id", id},          {"text", "hi " + id}, {"timestamp", "2024-05-01T07:00:00.000Z"},
                       {"isMe", false},     {"status", "sent"},   {"isMemory", memory},
                       {"isConvertedToMemory", memory}};
}

// Writes the conversation past the storage service, as another writer would,
// so that the open chat is not told.
void writeConversation(LocalStorageService &storage, const QList<QJsonObject> &list)
{
    // The path has to match the group opened below: id "g1" is stored as chat_group_g1.json.
    const QString folder = storage.getPermanentStoragePath() + QStringLiteral("/chat_data");
    QDir().mkpath(folder);
    QJsonArray array;
    for (const QJsonObject &m : list)
        array.append(m);
    QFile f(folder + QStringLiteral("/chat_group_g1.json"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is flushed and closed when f goes out of scope, so its content is complete before
    // the caller's next step.
    f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// An id the chat does not hold counts as false, the same as an unset flag.
bool isMemory(ChatScreen *chat, const QString &id)
{
    const auto m = chat->state()->messageById(id);
    return m && m->value("isMemory").toBool();
}

} // namespace

class TestMemorySpaceReturn : public QObject
{
    Q_OBJECT
private:
    TestServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    }

    // Both ways in (the chat's swipe and the toolbar) end with the chat taking
    // the flags the memory space left in the stored conversation.
    void closingTheMemorySpaceReloadsTheFlags_data()
    {
        QTest::addColumn<bool>("fromSwipe");
        QTest::newRow("swipe") << true;
        QTest::newRow("toolbar") << false;
    }
    void closingTheMemorySpaceReloadsTheFlags()
    {
        QFETCH(bool, fromSwipe);
        m_server.reset();
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool("terms_accepted", true);
        writeConversation(rig.storage, {message("m1", false), message("m2", true)});
        rig.open();
        rig.groups->setCurrentGroup(QJsonObject{{"id", "g1"}, {"name", "One"}, {"devices", QJsonArray{}}});
        QTRY_VERIFY(rig.screen->messagesTab()->chatScreen());
        QPointer<ChatScreen> chat = rig.screen->messagesTab()->chatScreen();
        QTRY_VERIFY(chat->state()->firstLoadDone());
        // Shows that the first load took m2's flag from the file; without this, the later check
        // that m2 is unset could pass with no reload.
        QVERIFY(isMemory(chat, "m2"));

        if (fromSwipe)
            chat->state()->openMemorySpace();
        else
            rig.screen->openMemorySpaceFromDesktop();
        // Read without waiting, so both ways in must have the page on top by the time they return.
        auto *memory = qobject_cast<MemorySpaceScreen *>(rig.window->navigator->topPage());
        QVERIFY(memory);
        // Pinned and unpinned in the memory space.
        writeConversation(rig.storage, {message("m1", true), message("m2", false)});
        QTest::mouseClick(memory->pageBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.window->navigator->topPage(), rig.screen.data());
        QTRY_VERIFY(isMemory(chat, "m1"));
        QTRY_VERIFY(!isMemory(chat, "m2"));
        // The QPointer turns null if the chat is destroyed, so this holds only when the same chat
        // was refreshed, not replaced by a new one.
        QCOMPARE(chat.data(), rig.screen->messagesTab()->chatScreen());
    }
};

QTEST_MAIN(TestMemorySpaceReturn)
#include "test_memory_space_return.moc"
