/*
 * Answers platform queries from public fields that a test may change between calls; only reading
 * the facts can fail or is counted.
 */
#pragma once

#include "platform/platform_profile.h"

// A profile whose answers a test sets.
class FakePlatformProfile : public PlatformProfile
{
public:
    PlatformFacts facts;
    bool unreadable = false; // readFacts fails
    QString failure = QStringLiteral("device information unavailable");
    QString familyName = QStringLiteral("linux");
    QString type = QStringLiteral("Linux电脑");
    QString system = QStringLiteral("Linux");
    mutable int reads = 0;

    std::optional<PlatformFacts> readFacts(QString *error) const override
    {
        // Counted before the refusal, so failed reads add to it too.
        ++reads;
        if (unreadable) {
            if (error)
                *error = failure;
            return std::nullopt;
        }
        // The caller gets a copy; later changes to facts show only in a new read.
        return facts;
    }
    QString family() const override { return familyName; }
    QString deviceType() const override { return type; }
    QString systemName() const override { return system; }
};
