// The bubble's text with its links, and the menus over messages and files.
#include "chat_screen/chat_screen.h"
#include "models/record_fields.h"
#include "widgets/press_and_hold.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include "chat/chat_actions.h"
#include "chat/chat_screen_state.h"
#include "chat/file_action_controller.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "chat_screen/message_action_sheet.h"
#include "chat_screen/message_clickable_text.h"
#include "chat_screen/multi_select_toolbar.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"

namespace {

// Parameters are taken by value because they live in the coroutine's frame until the sheet is
// answered; references could dangle once the caller has moved on. A screen already gone gives the
// same result as no choice.
QCoro::Task<std::optional<MessageAction>> chooseOn(QPointer<ChatScreen> screen, QJsonObject message)
{
    if (!screen)
        co_return std::nullopt;
    auto choosing = MessageActionSheet::showMessageActionMenu(screen, message);
    co_return co_await choosing;
}

// Gives true only for an explicit yes. A screen that is gone and a dialog closed without an answer
// both count as no, so a destructive step does not run by default.
QCoro::Task<bool> confirmOn(QPointer<ChatScreen> screen, QString title, QString content, QString confirmText,
                            bool destructive)
{
    if (!screen)
        co_return false;
    ConfirmDialogOptions options;
    options.isDestructive = destructive;
    if (destructive)
        options.icon = AppIcon::deleteOutline;
    auto asking = ModernDialog::showConfirmDialog(screen, title, content, confirmText, AppLocalizations::of().cancel(),
                                                  options);
    const std::optional<bool> answer = co_await asking;
    co_return answer.value_or(false);
}

} // namespace

// The builder captures no pointer to the screen, only weak ones to the state and its actions.
// opener and clipboard are raw, so those services must outlive the bubbles. The returned view is
// either previous, refilled, or a new one.
MessageBubbleParts::Builder ChatScreen::textContentBuilder()
{
    QPointer<ChatScreenState> state(m_state);
    QPointer<ChatActions> actions(m_state->actions());
    UrlOpener *opener = m_services.opener;
    Clipboard *clipboard = m_services.clipboard;
    return [state, actions, opener, clipboard](const QJsonObject &message, QWidget *previous,
                                               QWidget *parent) -> QWidget * {
        const QString text = message.value(MessageKey::text).toString();
        const QString id = message.value(MessageKey::id).toVariant().toString();
        const bool memory = RecordField::isTrue(message, MessageKey::isMemory);
        const QJsonValue fileType = message.value(MessageKey::fileType);
        const bool hasFile = RecordField::present(fileType);
        // A view of the same look is reused; the same message keeps whether it is expanded.
        const QString look = QString::number(memory) + QString::number(hasFile);
        // Gives null for no previous widget or one of another class, and both lead to a new view.
        auto *view = qobject_cast<MessageClickableText *>(previous);
        if (view && view->property("bubbleLook").toString() == look) {
            // The id is compared too, because two messages may have the same text, and the second
            // must not take over the first one's expanded state.
            if (view->property("bubbleId").toString() != id || view->textView()->text() != text)
                view->setText(text);
        } else {
            view = new MessageClickableText(text, memory, hasFile, parent);
            view->setObjectName(QStringLiteral("messageText"));
            view->setProperty("bubbleLook", look);
            view->setUrlOpener(opener);
            view->setClipboard(clipboard);
            // A press held still on the text opens the text's menu, as a right click does.
            new PressAndHold(view->textView()->viewport(), [text = view->textView()](QPoint at) {
                if (QMenu *menu = text->buildContextMenu())
                    menu->popup(at);
            });
            // Connected once per view, though the view may later show other messages. The id is
            // therefore read from the property when the signal fires; a captured id would name the
            // first message.
            QObject::connect(view, &MessageClickableText::expandedChanged, view, [state, view] {
                if (state)
                    state->redrawMessages({view->property("bubbleId").toString()});
            });
        }
        // Set for reused views as well, since the file's name can differ while look and text stay
        // the same.
        view->setFileName(hasFile ? message.value(MessageKey::fileName).toString() : QString());
        // Stored only after the comparison above, which needs the id of the message shown before.
        view->setProperty("bubbleId", id);
        // Replaced on each pass because it holds a copy of the message; an older extender would
        // delete or locate the message the view showed earlier.
        view->setMenuExtender([actions, message, hasFile](QMenu *menu) {
            const AppLocalizations t = AppLocalizations::of();
            if (hasFile) {
                menu->addAction(t.openFileLocation(), menu, [actions, message] {
                    if (actions)
                        actions->messages().openFileLocationFromMessage(message);
                });
            }
            menu->addAction(t.deleteAction(), menu, [actions, message] {
                if (actions)
                    actions->messages().deleteSingleMessage(message);
            });
        });
        return view;
    };
}

// Gives the actions their way back to this screen as functions that hold it weakly. An action can
// wait on a dialog while the screen closes, and each function then returns an empty answer or does
// nothing.
void ChatScreen::setUpMenus()
{
    // What the actions reach of this screen.
    const QPointer<ChatScreen> self(this);
    // Copied out so that the viewer callback need not read m_services through the screen.
    ShareSheet *shareSheet = m_services.shareSheet;
    ChatActions::Screen screen;
    screen.chooseAction = [self](QJsonObject message) { return chooseOn(self, std::move(message)); };
    screen.confirm = [self](QString title, QString content, QString confirmText, bool destructive) {
        return confirmOn(self, std::move(title), std::move(content), std::move(confirmText), destructive);
    };
    screen.openMediaViewer = [self, shareSheet](QList<QJsonObject> mediaList, int initialIndex) {
        Navigator *navigator = self ? Navigator::of(self) : nullptr;
        if (!navigator)
            return;
        MediaViewerState::Services services;
        services.shareSheet = shareSheet;
        navigator->push(new MediaViewer(std::move(mediaList), initialIndex, services));
    };
    // Looked up at each call, as windowHandle() is null until the native window exists; callers
    // have to accept null.
    screen.window = [self]() -> QWindow * { return self ? self->window()->windowHandle() : nullptr; };
    m_state->actions()->setScreen(std::move(screen));

    QPointer<ChatActions> actions(m_state->actions());
    MultiSelectController *selection = &m_state->actions()->multiSelect();
    m_selectBar = new MultiSelectToolbar(
        *selection,
        [actions] {
            if (actions)
                actions->batchShareSelected();
        },
        [actions] {
            if (actions)
                actions->batchDeleteSelected();
        },
        this);
    m_selectBar->setObjectName(QStringLiteral("multiSelectToolbar"));
    // Without an explicit hide the toolbar would appear together with the screen.
    m_selectBar->hide();
    // The index is looked up, not fixed; a composer at index 1 puts the toolbar at 2, directly
    // below, so that it takes the composer's place when the two swap.
    if (auto *box = qobject_cast<QBoxLayout *>(layout()))
        box->insertWidget(box->indexOf(m_composer) + 1, m_selectBar);

    auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    leave->setContext(Qt::WidgetWithChildrenShortcut);
    // Off until a selection starts, so Escape stays free for other uses in the meantime.
    leave->setEnabled(false);
    connect(leave, &QShortcut::activated, this, [actions] {
        if (actions)
            actions->multiSelect().exitMultiSelectMode();
    });
    // One handler switches composer, toolbar and Escape from the same flag, so exactly one of the
    // two bars is meant to show at a time.
    connect(selection, &MultiSelectController::changed, this, [this, selection, leave] {
        const bool selecting = selection->isMultiSelectMode();
        m_composer->setVisible(!selecting);
        m_selectBar->setVisible(selecting);
        leave->setEnabled(selecting);
    });
}

void ChatScreen::showFileContextMenu(const QString &filePath, const QString &fileUrl, const QString &fileType,
                                     const QJsonObject &message, bool fileEntries, const QPoint &globalPos)
{
    Q_UNUSED(fileUrl);
    Q_UNUSED(fileType);
    QPointer<ChatActions> actions(m_state->actions());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileContextMenu"));
    // The menu is on the heap and outlives this call, so it deletes itself when closed; otherwise
    // each opening would leave one more child on the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Decided when the preview was built: a file removed since still shows
    // the entries, and copying then says so.
    if (fileEntries) {
        menu->addAction(QStringLiteral("复制文件"), menu, [actions, filePath] {
            if (actions)
                actions->files().copyFileToClipboard(filePath);
        });
        menu->addAction(QStringLiteral("打开文件位置"), menu, [actions, filePath] {
            if (actions)
                actions->messages().openFileLocation(filePath);
        });
    }
    // Offered whether or not the file exists, since it acts on the message.
    menu->addAction(QStringLiteral("删除"), menu, [actions, message] {
        if (actions)
            actions->messages().deleteSingleMessage(message);
    });
    // popup returns at once, before anything is chosen. That is why the entries above copy
    // filePath and message, whose references may be dead by then.
    menu->popup(globalPos);
}
