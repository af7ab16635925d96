#pragma once

#include <QString>
#include <memory>

class QMimeData;

// The system clipboard, behind a seam so that core code needs no widgets.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // False with *error set when the clipboard did not take the text.
    virtual bool setText(const QString &text, QString *error) = 0;
    // A copy of what the clipboard holds now (text, URL lists and every other
    // format); null when there is no clipboard.
    virtual std::unique_ptr<QMimeData> mimeData() const = 0;
    // Hands the data to the clipboard; false with *error set when it did not take it.
    virtual bool setMimeData(std::unique_ptr<QMimeData> data, QString *error) = 0;

    // The process's clipboard, the system's. Start-up hands it on; not owned.
    static Clipboard &instance();

    // A deep copy of every format of `source`.
    static std::unique_ptr<QMimeData> copyOf(const QMimeData &source);
};

// The desktop clipboard; needs a QGuiApplication.
class SystemClipboard : public Clipboard
{
public:
    bool setText(const QString &text, QString *error) override;
    std::unique_ptr<QMimeData> mimeData() const override;
    bool setMimeData(std::unique_ptr<QMimeData> data, QString *error) override;
};
