/*
 * Wraps the content in a white frame under a small handle and hands it to the navigator as a
 * dialog.
 */
#include "widgets/bottom_sheet.h"

#include <QFrame>
#include <QVBoxLayout>

#include "theme/app_theme.h"

namespace BottomSheet {

DialogRoute *show(Navigator *navigator, QWidget *content, DialogOptions options)
{
    // Without a navigator the content is left untouched, so it stays the caller's to delete.
    if (!navigator)
        return nullptr;
    auto *sheet = new QFrame();
    sheet->setObjectName(QStringLiteral("bottomSheet"));
    // The selector names this one frame, so frames inside the content keep their own look.
    sheet->setStyleSheet(QStringLiteral("QFrame#bottomSheet { background: white; border-top-left-radius: 16px;"
                                        " border-top-right-radius: 16px; }"));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 12, 0, 0);
    auto *handle = new QFrame(sheet);
    handle->setFixedSize(32, 4);
    handle->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px;").arg(AppTheme::cssColour(AppTheme::sheetHandle)));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    // The layout makes the content a child of the sheet, which then deletes it.
    layout->addWidget(content);
    // Replaces whatever placement the caller passed.
    options.placement = DialogOptions::Placement::bottom;
    return navigator->showDialog(sheet, options);
}

} // namespace BottomSheet
