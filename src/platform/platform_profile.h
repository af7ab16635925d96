#pragma once

#include <QString>
#include <optional>

// What the machine says about itself. Empty texts where the system has no answer.
struct PlatformFacts {
    QString computerName;
    QString model; // hardware model (DMI product name on Linux)
    QString osRelease; // the system's release text
    QString machineId; // stable hardware/system id, may be empty
};

// How this device describes itself to the server. One implementation for the
// system the application runs on; tests give their own answers.
class PlatformProfile
{
public:
    virtual ~PlatformProfile() = default;

    // The facts, or nothing with *error set when the system cannot be asked at all.
    virtual std::optional<PlatformFacts> readFacts(QString *error) const = 0;
    // "linux" or "macos": prefix of the stable id source, the platform of id
    // history entries and of the version check.
    virtual QString family() const = 0;
    // The device kind registered with the server ("Linux电脑").
    virtual QString deviceType() const = 0;
    // The name the registered platform text starts with ("Linux").
    virtual QString systemName() const = 0;

    // The process's profile, the running system's. Start-up hands it on; not owned.
    static PlatformProfile &instance();
};

// The profile of the running system.
class SystemPlatformProfile : public PlatformProfile
{
public:
    // modelPath: where the hardware model is read from (Linux: the DMI product name).
    explicit SystemPlatformProfile(QString modelPath = QStringLiteral("/sys/class/dmi/id/product_name"));

    std::optional<PlatformFacts> readFacts(QString *error) const override;
    QString family() const override;
    QString deviceType() const override;
    QString systemName() const override;

private:
    QString m_modelPath;
};
