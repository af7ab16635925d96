// The bubble's text with its links, and the menus over messages and files.
#include "chat_screen/chat_screen.h"
#include "widgets/press_and_hold.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include "chat/chat_screen_state.h"
#include "chat/chat_state_actions.h"
#include "chat/multi_select_controller.h"
#include "chat_screen/message_action_sheet.h"
#include "chat_screen/message_clickable_text.h"
#include "chat_screen/multi_select_toolbar.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"

namespace {

// What the chat state's actions reach of this screen.
class ScreenActionUi : public ChatActionUi
{
public:
    ScreenActionUi(ChatScreen *screen, ShareSheet *shareSheet)
        : ChatActionUi(screen), m_screen(screen), m_shareSheet(shareSheet)
    {
    }

    QCoro::Task<std::optional<MessageAction>> chooseAction(QJsonObject message) override
    {
        if (!m_screen)
            co_return std::nullopt;
        auto choosing = MessageActionSheet::showMessageActionMenu(m_screen, message);
        co_return co_await choosing;
    }

    QCoro::Task<bool> confirm(QString title, QString content, QString confirmText, bool destructive) override
    {
        if (!m_screen)
            co_return false;
        ConfirmDialogOptions options;
        options.isDestructive = destructive;
        if (destructive)
            options.icon = AppIcon::deleteOutline;
        auto asking = ModernDialog::showConfirmDialog(m_screen, title, content, confirmText,
                                                      AppLocalizations::of().cancel(), options);
        const std::optional<bool> answer = co_await asking;
        co_return answer.value_or(false);
    }

    void openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) override
    {
        Navigator *navigator = m_screen ? Navigator::of(m_screen) : nullptr;
        if (!navigator)
            return;
        MediaViewerState::Services services;
        services.shareSheet = m_shareSheet;
        navigator->push(new MediaViewer(std::move(mediaList), initialIndex, services));
    }

    QWindow *window() const override { return m_screen ? m_screen->window()->windowHandle() : nullptr; }

private:
    QPointer<ChatScreen> m_screen;
    ShareSheet *m_shareSheet;
};

// A press held still on the text opens the text's menu, as a right click does.
bool isTrue(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

} // namespace

MessageBubbleParts::Builder ChatScreen::textContentBuilder()
{
    QPointer<ChatScreenState> state(m_state);
    UrlOpener *opener = m_services.opener;
    Clipboard *clipboard = m_services.clipboard;
    return [state, opener, clipboard](const QJsonObject &message, QWidget *previous, QWidget *parent) -> QWidget * {
        const QString text = message.value(QLatin1String("text")).toString();
        const QString id = message.value(QLatin1String("id")).toVariant().toString();
        const bool memory = isTrue(message.value(QLatin1String("isMemory")));
        const QJsonValue fileType = message.value(QLatin1String("fileType"));
        const bool hasFile = !fileType.isNull() && !fileType.isUndefined();
        // A view of the same look is reused; the same message keeps whether it is expanded.
        const QString look = QString::number(memory) + QString::number(hasFile);
        auto *view = qobject_cast<MessageClickableText *>(previous);
        if (view && view->property("bubbleLook").toString() == look) {
            if (view->property("bubbleId").toString() != id || view->textView()->text() != text)
                view->setText(text);
        } else {
            view = new MessageClickableText(text, memory, hasFile, parent);
            view->setObjectName(QStringLiteral("messageText"));
            view->setProperty("bubbleLook", look);
            view->setUrlOpener(opener);
            view->setClipboard(clipboard);
            new PressAndHold(view->textView()->viewport(), [text = view->textView()](QPoint at) {
                if (QMenu *menu = text->buildContextMenu())
                    menu->popup(at);
            });
            QObject::connect(view, &MessageClickableText::expandedChanged, view, [state, view] {
                if (state)
                    state->redrawMessages({view->property("bubbleId").toString()});
            });
        }
        view->setProperty("bubbleId", id);
        view->setMenuExtender([state, message, hasFile](QMenu *menu) {
            const AppLocalizations t = AppLocalizations::of();
            if (hasFile) {
                menu->addAction(t.openFileLocation(), menu, [state, message] {
                    if (state)
                        state->openFileLocationFromMessage(message);
                });
            }
            menu->addAction(t.deleteAction(), menu, [state, message] {
                if (state)
                    state->deleteSingleMessage(message);
            });
        });
        return view;
    };
}

void ChatScreen::setUpMenus()
{
    m_state->setActionUi(new ScreenActionUi(this, m_services.shareSheet));

    QPointer<ChatScreenState> state(m_state);
    MultiSelectController *selection = m_state->multiSelectController();
    m_selectBar = new MultiSelectToolbar(
        *selection,
        [state] {
            if (state)
                state->batchShareSelected();
        },
        [state] {
            if (state)
                state->batchDeleteSelected();
        },
        this);
    m_selectBar->setObjectName(QStringLiteral("multiSelectToolbar"));
    m_selectBar->hide();
    if (auto *box = qobject_cast<QBoxLayout *>(layout()))
        box->insertWidget(box->indexOf(m_composer) + 1, m_selectBar);

    auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    leave->setContext(Qt::WidgetWithChildrenShortcut);
    leave->setEnabled(false);
    connect(leave, &QShortcut::activated, this, [state] {
        if (state)
            state->exitMultiSelectMode();
    });
    connect(selection, &MultiSelectController::changed, this, [this, selection, leave] {
        const bool selecting = selection->isMultiSelectMode();
        m_composer->setVisible(!selecting);
        m_selectBar->setVisible(selecting);
        leave->setEnabled(selecting);
    });
}

void ChatScreen::showFileContextMenu(const QString &filePath, const QString &fileUrl, const QString &fileType,
                                     const QJsonObject &message, const QPoint &globalPos)
{
    Q_UNUSED(fileUrl);
    Q_UNUSED(fileType);
    QPointer<ChatScreenState> state(m_state);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Decided now: a file removed later still shows the entries, and copying then says so.
    if (QFileInfo(filePath).isFile()) {
        menu->addAction(QStringLiteral("复制文件"), menu, [state, filePath] {
            if (state)
                state->copyFileToClipboard(filePath);
        });
        menu->addAction(QStringLiteral("打开文件位置"), menu, [state, filePath] {
            if (state)
                state->openFileLocation(filePath);
        });
    }
    menu->addAction(QStringLiteral("删除"), menu, [state, message] {
        if (state)
            state->deleteSingleMessage(message);
    });
    menu->popup(globalPos);
}
