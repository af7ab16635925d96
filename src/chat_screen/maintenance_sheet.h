#pragma once

#include <functional>

class DialogRoute;
class QWidget;

// The composer's maintenance entries (reset the downloads, the storage
// figures, clear the de-duplication records), a title and a subtitle each.
// A tap closes the sheet and then, as a task of its own, runs its entry.
namespace MaintenanceSheet {

enum class Entry { resetDownloads, storageInfo, clearDuplicates };

DialogRoute *show(QWidget *context, std::function<void(Entry)> onPick);

} // namespace MaintenanceSheet
