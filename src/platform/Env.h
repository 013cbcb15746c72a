#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The process environment and the user's preferred interface languages.
// Safe to call from any thread; every call reads afresh.
class Env {
public:
    virtual ~Env() = default;

    // Absent when the variable is not set; an empty value is still present.
    virtual std::optional<QString> value(const QString& name) const = 0;

    // Language tags in the user's order of preference ("ru-RU", "uk", "C"); may be empty.
    virtual QStringList preferredLanguages() const = 0;

    bool has(const QString& name) const { return value(name).has_value(); }
};

// The real environment: qEnvironmentVariable and the locale variables
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) in Qt's order of precedence.
class SystemEnv final : public Env {
public:
    std::optional<QString> value(const QString& name) const override;
    QStringList preferredLanguages() const override;
};
