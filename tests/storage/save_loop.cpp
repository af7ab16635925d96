// Saves one conversation over and over, alternating two lists, until killed.
// Prints "ready" once both lists have been saved once.
#include <QCoreApplication>
#include <cstdio>

#include "platform/preferences_store.h"
#include "sample_messages.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    Console::setSinkForTesting([](const QString &) {});
    PreferencesStore prefs(QString::fromLocal8Bit(argv[2]));
    LocalStorageService storage(prefs, QString::fromLocal8Bit(argv[1]));
    const QString id = QString::fromLocal8Bit(argv[3]);
    const QList<QJsonObject> lists[2] = {sampleMessages(3000, QStringLiteral("old")), sampleMessages(3100, QStringLiteral("new"))};
    for (int i = 0;; ++i) {
        storage.saveChatMessages(id, lists[i % 2]);
        if (i == 1) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}
