/*
 * Keeps string settings in a hash; reading, writing and clearing each hold the same mutex
 * throughout.
 */
#pragma once

#include "platform/Defaults.h"

#include <QHash>
#include <QMutex>

// A defaults store held in memory.
class FakeDefaults final : public Defaults {
public:
    std::optional<QString> string(const QString& key) const override
    {
        QMutexLocker lock(&mutex);
        // A key stored with an empty string is still returned; only an absent key gives nullopt.
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key);
    }
    void setString(const QString& key, const QString& value) override
    {
        QMutexLocker lock(&mutex);
        values.insert(key, value);
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        values.clear();
    }

private:
    // Mutable because string() is const yet must lock it.
    mutable QMutex mutex;
    QHash<QString, QString> values;
};
