#pragma once

#include "translate/Glossary.h"

#include <QRegularExpression>

// The rules' plain reading: each compiled afresh by the regex engine and replaced over the whole
// text, rule after rule, with no pre-check. What Glossary::apply() must give whatever it skips
// or keeps between calls; the unit tests and the fuzzer compare against it.
inline QString glossaryReference(QString text, const QList<Glossary::Entry>& user)
{
    for (const Glossary::Rule& r : Glossary::rules(user)) {
        const QRegularExpression re(Glossary::pattern(r.variant), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid())
            continue;
        QString out;
        qsizetype last = 0;
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out += text.mid(last, m.capturedStart() - last) + r.canonical;
            last = m.capturedEnd();
        }
        text = out + text.mid(last);
    }
    return text;
}
