#include "chat/share_hand_over.h"

#include <QWindow>

#include "platform/clipboard.h"
#include "platform/share_sheet.h"

namespace ShareHandOver {

QCoro::Task<ShareOutcome> share(ShareSheet &sheet, Clipboard *clipboard, QStringList files, QString text,
                                QPointer<QWindow> window)
{
    if (files.isEmpty()) {
        QString error;
        if (!clipboard || !clipboard->setText(text, &error))
            co_return ShareOutcome{ShareOutcome::Status::failed, error};
        co_return ShareOutcome{ShareOutcome::Status::copiedToClipboard, QString()};
    }
    // The chooser takes files only: the text waits on the clipboard for
    // whichever application the user picks.
    if (!text.isEmpty() && clipboard) {
        QString error;
        if (!clipboard->setText(text, &error))
            co_return ShareOutcome{ShareOutcome::Status::failed, error};
    }
    bool anyShared = false;
    for (const QString &file : files) {
        auto handing = sheet.shareFile(file, window.data());
        const ShareSheet::Result result = co_await handing;
        if (result.outcome == ShareSheet::Outcome::failed)
            co_return ShareOutcome{ShareOutcome::Status::failed, result.error};
        // A chooser closed halfway ends the round: the user chose to stop.
        if (result.outcome == ShareSheet::Outcome::dismissed)
            co_return ShareOutcome{anyShared ? ShareOutcome::Status::shared : ShareOutcome::Status::dismissed,
                                   QString()};
        anyShared = true;
    }
    co_return ShareOutcome{ShareOutcome::Status::shared, QString()};
}

} // namespace ShareHandOver
