#pragma once

#include <QString>
#include <optional>

// The invitation to a group as typed or read from a QR code: either the bare
// join code, or a JSON object {type: "parvela_group_join", joinCode (8
// characters), groupId?}. The application only reads it.
namespace GroupJoinPayload {

inline constexpr auto kType = "parvela_group_join";
inline constexpr int kJoinCodeLength = 8;
inline constexpr int kTypedMinLength = 4;
inline constexpr int kTypedMaxLength = 20;

// A typed code: trimmed and upper-cased, then checked for its length.
struct TypedCode
{
    enum class Verdict { empty, wrongLength, accepted };
    Verdict verdict;
    QString code; // the trimmed, upper-cased text
};
TypedCode checkTypedCode(const QString &typed);

// What the scan screen joins with, from one code's text: the `joinCode` of an
// invitation object, or a text that is no JSON object and is exactly 8
// characters after trimming. None for anything else.
std::optional<QString> scannedJoinCode(const QString &text);

} // namespace GroupJoinPayload
