#pragma once

#include <QString>
#include <exception>

// The one error type that services raise. Its message is the user-facing text;
// where code joins an error into a text it contributes "Exception: " + message.
class AppError : public std::exception
{
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    // The form in which an error joins a console line, an error field or a snack bar.
    QString text() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // The text any error contributes: text() for ours, the message otherwise.
    static QString textOf(const std::exception &e)
    {
        if (const auto *own = dynamic_cast<const AppError *>(&e))
            return own->text();
        return QString::fromUtf8(e.what());
    }

private:
    QString m_message;
    QByteArray m_utf8;
};
