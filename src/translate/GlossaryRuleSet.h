#pragma once

#include "translate/Glossary.h"
#include "translate/GlossaryIndex.h"

#include <QList>
#include <QString>

#include <vector>

// The rules one translation runs: the built-in names, then the user's, longest variant first
// (stable, in user-perceived characters), each applied to what the rules before it left.
// Immutable once built, so one set is shared between threads.
class GlossaryRuleSet {
public:
    explicit GlossaryRuleSet(const QList<Glossary::Entry>& user);

    // The text with every rule applied in order.
    QString apply(const QString& text) const;

    QList<Glossary::Rule> rules() const;

    static const QList<Glossary::Entry>& builtIn();

private:
    struct Prepared {
        QString canonical; // implicitly shared with the entry it came from
        QString variant;
        GlossaryIndex::FirstWord first;
        int length = 0;
    };

    std::vector<Prepared> rules_;
};
