/*
 * Builds a bottom sheet of three tappable rows and reports the chosen one through a callback. The
 * rows are made before the sheet has a route, so they share a pointer that show fills in at its
 * end and that each tap reads. The callback is posted to the event loop on behalf of the context
 * widget, so it can outlive the sheet but not that widget.
 */
#include "chat_screen/maintenance_sheet.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "theme/app_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"

namespace {

class EntryRow : public QWidget
{
public:
    EntryRow(const QString &title, const QString &subtitle, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 10, 20, 10);
        layout->setSpacing(2);
        layout->addWidget(Labels::make(title, {.pixelSize = 15, .weight = 600, .colour = AppTheme::textPrimary}, this));
        layout->addWidget(Labels::make(subtitle, {.pixelSize = 12, .colour = AppTheme::textSecondary}, this));
    }

protected:
    // Accepting the press makes this row the mouse grabber, so the matching release arrives here;
    // QWidget's default would pass the press on to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release inside the row counts, so dragging off before letting go cancels the
        // tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

DialogRoute *MaintenanceSheet::show(QWidget *context, std::function<void(Entry)> onPick)
{
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("maintenanceSheet"));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);
    // The route is known once the sheet is shown; the rows are made before.
    const auto route = std::make_shared<QPointer<DialogRoute>>();
    const QPointer<QWidget> owner(context);
    // Capturing by reference is fine here because this helper runs only within show; the inner tap
    // lambda outlives show and so captures by value.
    const auto entry = [&](Entry which, const QString &title, const QString &subtitle, const char *name) {
        auto *row = new EntryRow(title, subtitle, [route, owner, onPick, which] {
            if (*route)
                (*route)->close();
            QTimer::singleShot(0, owner, [owner, onPick, which] {
                if (owner && onPick)
                    onPick(which);
            });
        }, sheet);
        row->setObjectName(QLatin1String(name));
        layout->addWidget(row);
    };
    entry(Entry::resetDownloads, QStringLiteral("重置所有下载状态"), QStringLiteral("清理所有卡住的下载状态"), "resetDownloadsEntry");
    entry(Entry::storageInfo, QStringLiteral("调试信息"), QStringLiteral("查看存储和下载状态详情"), "storageInfoEntry");
    entry(Entry::clearDuplicates, QStringLiteral("清理重复记录"), QStringLiteral("重启消息同步机制"), "clearDuplicatesEntry");
    DialogRoute *shown = BottomSheet::show(Navigator::of(context), sheet);
    // The sheet was made without a parent, so with no route to hold it, it is deleted here, and
    // its rows go with it.
    if (!shown) {
        delete sheet;
        return nullptr;
    }
    *route = shown;
    return shown;
}
