/*
 * Answers lookups straight from public fields that a caller fills or changes directly, without
 * locking.
 */
#pragma once

#include "platform/Env.h"

#include <QHash>

// An environment held in memory.
class FakeEnv final : public Env {
public:
    QHash<QString, QString> variables;
    QStringList languages{QStringLiteral("en-US")};

    std::optional<QString> value(const QString& name) const override
    {
        // A variable set to an empty string still counts as set.
        if (!variables.contains(name))
            return std::nullopt;
        return variables.value(name);
    }
    QStringList preferredLanguages() const override { return languages; }
};
