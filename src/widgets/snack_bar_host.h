#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class Spinner;
class QWidget;

struct SnackBar
{
    enum class Kind { plain, success, error, warning, accent };

    QString text;
    Kind kind = Kind::plain;
    // Overrides the kind's colour when valid.
    QColor background;
    std::chrono::milliseconds duration = std::chrono::milliseconds(4000);
    // An optional action button; pressing it runs the action and hides the bar.
    QString actionLabel;
    std::function<void()> action;
    QColor actionColour = Qt::white;
    // Shown before the text when not null.
    QPixmap icon;
    // Work under way: a small spinner before the text, and the next bar takes
    // its place at once, so the outcome never waits behind it.
    bool busy = false;

    static QColor colourOf(Kind kind);
};

// The window's snack bars: one shown at a time, floating at the bottom, the
// others waiting in order. The host belongs to the window, so a bar stays
// after the page that showed it has gone.
class SnackBarHost : public QObject
{
    Q_OBJECT
public:
    explicit SnackBarHost(QWidget *window);
    ~SnackBarHost() override;

    // The host of the widget's window, or null.
    static SnackBarHost *of(const QWidget *widget);
    // Shows the bar on the widget's window; false when it has no host.
    static bool show(const QWidget *context, const SnackBar &bar);

    void showSnackBar(const SnackBar &bar);
    void showSnackBar(const QString &text, SnackBar::Kind kind = SnackBar::Kind::plain);
    // Hides the bar on screen; the next one follows.
    void hideCurrent();
    // Hides the bar on screen and drops the waiting ones.
    void clear();

    bool isShowing() const { return m_showing; }
    // The bar on screen; a default one when none is.
    const SnackBar &current() const { return m_current; }
    QString currentText() const { return m_showing ? m_current.text : QString(); }
    QStringList queuedTexts() const;
    // The bar's widget while one is shown (for tests and layout).
    QFrame *barWidget() const;

Q_SIGNALS:
    void shown(const QString &text);
    void hidden(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showNext();
    void place();

    QPointer<QWidget> m_window;
    QPointer<QFrame> m_bar;
    QLabel *m_icon = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_actionButton = nullptr;
    QTimer *m_timer = nullptr;
    SnackBar m_current;
    bool m_showing = false;
    QList<SnackBar> m_queue;
};
