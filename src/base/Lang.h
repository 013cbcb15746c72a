#pragma once

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <optional>

class Defaults;
class Env;
class Log;

// Everything the program knows about languages: the offered list, the two preferences and
// their defaults, and small reductions of a code. main owns one over the real settings and
// environment; a test builds its own over fakes. Every value is computed afresh from the
// defaults store and the environment. Safe on any thread.
class Lang {
public:
    struct Language {
        QString code;
        QString name; // the language's own name for itself
    };

    // All three must outlive this object. `log` hears of stored values that are not languages.
    Lang(Defaults& defaults, Env& env, Log& log);

    Lang(const Lang&) = delete;
    Lang& operator=(const Lang&) = delete;

    // Reductions of a code: no state.
    static const QList<Language>& all();
    static QString base(const QString& code);
    static QString name(const QString& code);
    static QString shortCode(const QString& code); // `short`, which C++ keeps as a keyword

    // The interface speaks Russian; asked afresh on every call.
    bool isRussian() const;
    QString systemNative() const;

    QString native() const;
    void setNative(const QString& code);
    QString second() const;
    void setSecond(const QString& code);

private:
    std::optional<QString> storedCode(const QString& key) const;

    Defaults& defaults_;
    Env& env_;
    Log& log_;
    mutable QMutex reportedMutex_;
    mutable QSet<QString> reported_; // unknown stored values already said in the log
};
