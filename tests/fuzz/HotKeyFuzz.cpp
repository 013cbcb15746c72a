// The hotKey setting: any text either is refused or gives a chord that the written form of
// that chord gives again; only the documented words and characters are accepted.
#include "FuzzMain.h"
#include "app/HotKeySetting.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzInit();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<KeyChord> chord = HotKeySetting::parse(text);
    if (!chord)
        return 0;
    static const QRegularExpression documented(QStringLiteral(
        "^(?i:[ \\t]*(?:ctrl|control|alt|shift|super|meta|win|mod4)[ \\t]*\\+)*"
        "[ \\t]*(?i:[a-z0-9]|f[1-9]|f1[0-2]|space|tab|return|enter|escape|esc)[ \\t]*$"));
    FUZZ_CHECK(documented.match(text).hasMatch(), text);
    const QString written = HotKeySetting::text(*chord);
    FUZZ_CHECK(HotKeySetting::parse(written) == chord, written);
    return 0;
}
