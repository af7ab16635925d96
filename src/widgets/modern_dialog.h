#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/app_icons.h"
#include "widgets/navigator.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QVariantAnimation;

// The white card every shared dialog sits on: rounded corners, a soft shadow
// below, at most `cardWidth` wide. Lay the dialog's content out on body().
class DialogCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 24;

    explicit DialogCard(int cardWidth = 400, int radius = 20, QWidget *parent = nullptr);

    // The card's inside, where the dialog puts its layout.
    QWidget *body() const { return m_body; }
    // Options that fit the card: the shadow margin around the width.
    DialogOptions dialogOptions(bool dismissible) const;
    // The foot of a confirm-style dialog: a thin line, then the two buttons of
    // equal width (left, right) split by a thin line.
    static void addButtonRow(QBoxLayout *layout, QAbstractButton *left, QAbstractButton *right, QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_body;
    int m_cardWidth;
    int m_radius;
};

// A round badge holding a glyph: the circle filled with the colour at 10 %
// opacity, the glyph in the colour.
class IconBadge : public QWidget
{
    Q_OBJECT
public:
    IconBadge(AppIcon icon, QColor colour, int diameter = 64, int glyphSize = 32, QWidget *parent = nullptr);

    AppIcon glyph() const { return m_icon; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon m_icon;
    QColor m_colour;
    int m_glyphSize;
};

// One of the two buttons at the foot of a confirm or input dialog.
class DialogButton : public QAbstractButton
{
    Q_OBJECT
public:
    DialogButton(const QString &label, bool isPrimary, bool isDestructive, QWidget *parent = nullptr);

    bool isPrimary() const { return m_isPrimary; }
    bool isDestructive() const { return m_isDestructive; }
    QColor labelColour() const;
    // The card corner the button sits in, so the ink keeps to the rounding.
    void setCorner(std::optional<Qt::Corner> corner) { m_corner = corner; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_isPrimary;
    bool m_isDestructive;
    std::optional<Qt::Corner> m_corner;
    qreal m_hover = 0;
    QVariantAnimation *m_hoverAnimation;
};

// The body of the confirmation dialog.
class ModernDialogWidget : public DialogCard
{
    Q_OBJECT
public:
    ModernDialogWidget(const QString &title, const QString &message, const QString &confirmText,
                       const QString &cancelText, bool isDestructive, std::optional<AppIcon> icon,
                       std::function<void()> onConfirm, std::function<void()> onCancel, QWidget *parent = nullptr);

    DialogButton *confirmButton() const { return m_confirm; }
    DialogButton *cancelButton() const { return m_cancel; }

    // The icon's colour: red for the error glyph, amber for the warning glyph,
    // else the accent.
    static QColor iconColour(AppIcon icon);

private:
    DialogButton *m_confirm;
    DialogButton *m_cancel;
};

// The body of the one-field input dialog and its state.
class InputDialogWidget : public DialogCard
{
    Q_OBJECT
public:
    // Takes the trimmed text; gives an error text, or none when acceptable.
    using Validator = std::function<std::optional<QString>(const QString &)>;

    InputDialogWidget(const QString &title, const QString &label, const QString &hint,
                      const std::optional<QString> &initialValue, const QString &confirmText,
                      const QString &cancelText, Validator validator, AppIcon icon, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    std::optional<QString> errorText() const { return m_error; }
    DialogButton *confirmButton() const { return m_confirm; }
    DialogButton *cancelButton() const { return m_cancel; }

    // The confirm step of the button and of Enter in the field.
    void handleConfirm();

Q_SIGNALS:
    // The trimmed text passed the validator.
    void accepted(const QString &text);
    void cancelled();

private:
    void setError(std::optional<QString> error);

    Validator m_validator;
    QLineEdit *m_field;
    QLabel *m_label;
    QLabel *m_errorLabel;
    DialogButton *m_confirm;
    DialogButton *m_cancel;
    std::optional<QString> m_error;
};

// The body of the busy dialog: a spinner and one message.
class LoadingDialogWidget : public DialogCard
{
    Q_OBJECT
public:
    explicit LoadingDialogWidget(const QString &message, QWidget *parent = nullptr);

    QString message() const;

private:
    QLabel *m_message;
};

struct ConfirmDialogOptions
{
    std::optional<AppIcon> icon;
    bool isDestructive = false;
    // Given, a button runs its action in place of closing the dialog.
    std::function<void()> onConfirm;
    std::function<void()> onCancel;
};

// The shared confirmation, input and busy dialogs, opened on the navigator of
// the context widget.
class ModernDialog
{
public:
    // true or false from the buttons' own closing; none when closed any other
    // way (outside click, Escape, removal by navigation) or without a navigator.
    static QCoro::Task<std::optional<bool>> showConfirmDialog(QWidget *context, QString title, QString message,
                                                              QString confirmText, QString cancelText,
                                                              ConfirmDialogOptions options = {});
    // The trimmed text after a confirm that passed the validator; none otherwise.
    static QCoro::Task<std::optional<QString>> showInputDialog(QWidget *context, QString title, QString label,
                                                               QString hint, AppIcon icon, QString confirmText,
                                                               QString cancelText, InputDialogWidget::Validator validator,
                                                               std::optional<QString> initialValue = {});
    // Returns once the dialog is open. The handle is kept for dismiss().
    static DialogRoute *showLoadingDialog(QWidget *context, const QString &message);
    // Closes the busy dialog that showLoadingDialog opened for this context,
    // and only while that dialog is still open: neither a dialog opened above
    // it nor another context's busy dialog is ever touched.
    static void dismiss(QWidget *context);

    // The opening steps alone, for callers that want the handle.
    static DialogRoute *openConfirmDialog(QWidget *context, const QString &title, const QString &message,
                                          const QString &confirmText, const QString &cancelText,
                                          const ConfirmDialogOptions &options = {});
    static DialogRoute *openInputDialog(QWidget *context, const QString &title, const QString &label,
                                        const QString &hint, AppIcon icon, const QString &confirmText,
                                        const QString &cancelText, InputDialogWidget::Validator validator,
                                        const std::optional<QString> &initialValue = {});
};
