// The public endpoint's reply reader on any body: never crashes, and a translation it gives is
// trimmed, non-empty and carries the target it was given.
#include "FuzzMain.h"
#include "translate/GtxEndpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzInit();
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const TranslateOutcome o = GtxEndpoint::parse(body, QStringLiteral("en"));
    if (const auto* t = std::get_if<Translation>(&o)) {
        FUZZ_CHECK(!t->text.isEmpty() && t->text == t->text.trimmed(), t->text);
        FUZZ_CHECK(t->target == QLatin1String("en"), t->target);
        FUZZ_CHECK(!t->source.isEmpty() || body.contains("\"\""), t->source);
    } else {
        const auto& f = std::get<TranslateFailure>(o);
        FUZZ_CHECK(f.error == TranslateError::badResponse || f.error == TranslateError::empty, f.description);
    }
    return 0;
}
