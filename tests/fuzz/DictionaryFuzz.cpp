// The dictionary file's parser and the rules' applier: the input is a dictionary file, a NUL
// byte, then a text (both UTF-8, invalid sequences kept as the decoder gives them). The result
// must be the plain reading of the rules: each pattern compiled by the regex engine and
// replaced over the whole text, rule after rule. Sizes stay small so that the engine itself
// stays within its own limits.
#include "FuzzMain.h"
#include "../translate/GlossaryReference.h"
#include "translate/Glossary.h"

#include <QRegularExpression>

namespace {


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzInit();
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = all.indexOf('\0');
    const QByteArray fileBytes = split < 0 ? all : all.left(split);
    const QByteArray textBytes = split < 0 ? QByteArray() : all.mid(split + 1);
    if (fileBytes.size() > 400 || textBytes.size() > 160)
        return -1; // keep the regex engine far from its match limits
    const QList<Glossary::Entry> user = Glossary::parse(QString::fromUtf8(fileBytes));
    for (const Glossary::Entry& e : user) {
        FUZZ_CHECK(e.variants.size() == 1 && !e.variants.first().isEmpty() && !e.canonical.isEmpty(), e.canonical);
        FUZZ_CHECK(!e.variants.first().startsWith(u'#'), e.variants.first());
    }
    QString text = QString::fromUtf8(textBytes);
    // Lone surrogates do not come out of the decoder; put one in now and then.
    if (!textBytes.isEmpty() && (uint8_t(textBytes.back()) & 0x3F) == 0x3F)
        text.append(QChar(0xDC00));
    const QString got = Glossary::apply(text, user);
    const QString want = glossaryReference(text, user);
    FUZZ_CHECK(got == want, QStringLiteral("text: %1\ngot: %2\nwant: %3").arg(text, got, want));
    return 0;
}
