#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>

#include "chat/chat_action_host.h"

class ShareSheet;
class QWindow;

// What "share" means on this desktop: each file goes to the "open with"
// chooser in turn; a text without files goes onto the clipboard.
namespace ShareHandOver {

QCoro::Task<ShareOutcome> share(ShareSheet &sheet, Clipboard &clipboard, QStringList files, QString text,
                                QPointer<QWindow> window);

} // namespace ShareHandOver
