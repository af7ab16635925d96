#pragma once

#include <QString>

// The system clipboard's text, behind a seam so that core code needs no widgets.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // False with *error set when the clipboard did not take the text.
    virtual bool setText(const QString &text, QString *error) = 0;

    // The process-wide clipboard (the system's unless replaced). Not owned.
    static Clipboard &instance();
    static void setInstance(Clipboard *clipboard);
};

// The desktop clipboard; needs a QGuiApplication.
class SystemClipboard : public Clipboard
{
public:
    bool setText(const QString &text, QString *error) override;
};
