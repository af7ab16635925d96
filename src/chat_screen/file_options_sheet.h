#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "widgets/app_icons.h"

class DialogRoute;

// The attachment options: take a photo, or pick an image, a video, a
// document or an audio file. Three cards to a row.
class FileOptionsSheet : public QWidget
{
    Q_OBJECT
public:
    enum class Option { takePhoto, image, video, document, audio };

    FileOptionsSheet(QColor accent, QWidget *parent = nullptr);

    QList<QWidget *> cards() const { return m_cards; }
    // One card: a tinted square with the icon above the label.
    static QWidget *buildFileOptionCard(AppIcon icon, const QString &label, QColor accent, std::function<void()> action,
                                        int width, QWidget *parent);

    // Opens the sheet over the context's page; a tap closes it and then, as
    // a task of its own, runs onPick with the card's option.
    static DialogRoute *show(QWidget *context, bool memoryMode, std::function<void(Option)> onPick);

Q_SIGNALS:
    void picked(FileOptionsSheet::Option option);

private:
    QList<QWidget *> m_cards;
};
