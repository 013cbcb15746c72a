#pragma once

#include <QList>
#include <QString>

class Defaults;
class Env;

// Everything the program knows about languages: the offered list, the two preferences and
// their defaults, and small reductions of a code. Holds no state: every value is computed
// afresh from the defaults store and the environment. Safe on any thread.
namespace Lang {

struct Language {
    QString code;
    QString name; // the language's own name for itself
};

// The services every read goes through. Until install() is called, the real settings file and
// process environment are used. The objects must outlive every call.
void install(Defaults& defaults, Env& env);

const QList<Language>& all();

bool isRussian();
QString systemNative();
QString base(const QString& code);
QString name(const QString& code);
QString shortCode(const QString& code); // `short`, which C++ keeps as a keyword

QString native();
void setNative(const QString& code);
QString second();
void setSecond(const QString& code);

} // namespace Lang
