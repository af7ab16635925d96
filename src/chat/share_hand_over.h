#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

class Clipboard;
class ShareSheet;
class QWindow;

// How a hand-over to another application ended. A chooser the user closed
// is no failure, but also no success to announce.
struct ShareOutcome
{
    enum class Status { shared, copiedToClipboard, dismissed, failed };

    Status status = Status::shared;
    QString error; // when failed
};

// What "share" means on this desktop: each file goes to the "open with"
// chooser in turn; a text goes onto the clipboard, also beside files.
namespace ShareHandOver {

// Without a clipboard a text alone cannot be handed over (failed); beside
// files it is left out. A clipboard that refuses the text fails the share
// before any file is handed over.
QCoro::Task<ShareOutcome> share(ShareSheet &sheet, Clipboard *clipboard, QStringList files, QString text,
                                QPointer<QWindow> window);

} // namespace ShareHandOver
