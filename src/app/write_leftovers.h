#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class LocalStorageService;
class PreferencesStore;
class SystemShareService;

// The folders the application writes files into, where a write that was
// killed may have left its temporary: the preferences' folder and the
// storage root with their direct subfolders, the shared files, and the
// user's folders that saved copies go to.
QStringList writtenFolders(const PreferencesStore &preferences, const LocalStorageService &storage,
                           const SystemShareService *share);

// Removes, off the user-interface thread, the temporaries that writers no
// longer running left in those folders; a live writer's stay, and so does a
// file a folder's content index lists, whatever its name. Prints a line when
// it removed any. Never raises.
QCoro::Task<> removeLeftoversOfKilledWritesIn(QStringList folders);
void removeLeftoversOfKilledWrites(const PreferencesStore &preferences, const LocalStorageService &storage,
                                   const SystemShareService *share);
