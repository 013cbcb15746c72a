#pragma once

#include <QString>

// One translated text. `source` is the language the service reported ("auto" when it reported
// none); `target` the language asked for.
struct Translation {
    QString text;
    QString source;
    QString target;
    bool operator==(const Translation&) const = default;
};
