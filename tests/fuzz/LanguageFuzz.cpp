// The language guess and the cut on any text: the guess is one of the two languages, the cut is
// a prefix of whole user-perceived characters that never ends inside a surrogate pair.
#include "FuzzMain.h"
#include "base/Graphemes.h"
#include "translate/FormPost.h"
#include "translate/Translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzInit();
    if (size == 0)
        return 0;
    // The first byte picks the limit, so that short inputs reach the end of the cut too.
    const int limit = 1 + data[0] % 64;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString target = Translator::guessTarget(text, QStringLiteral("ru"), QStringLiteral("en"));
    FUZZ_CHECK(target == QLatin1String("ru") || target == QLatin1String("en"), target);
    Translator::isMostlyCyrillic(text);
    FormPost::formEncode(text);

    const QString head = Graphemes::prefix(text, limit);
    FUZZ_CHECK(text.startsWith(head), head);
    FUZZ_CHECK(head.isEmpty() || !head.back().isHighSurrogate() || head.size() == text.size(), head);
    const int n = Graphemes::count(head);
    FUZZ_CHECK(n <= limit, QString::number(n));
    FUZZ_CHECK(head.size() == text.size() || n == limit, QString::number(n));
    // A longer cut only ever adds characters.
    FUZZ_CHECK(Graphemes::prefix(text, limit + 1).startsWith(head), head);
    FUZZ_CHECK(Translator::cut(text) == Graphemes::prefix(text, Translator::maxChars), text.left(40));
    return 0;
}
