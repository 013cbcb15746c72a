/*
 * Checks language choice against in-memory settings and environment: which native and second
 * language come out of stored codes or, without them, out of the preferred-language list, and
 * whether the interface is Russian. The fixture hands its fakes to one long-lived object, so a
 * test changes a fake and the next call answers from the new state. The fake log matters for
 * malformed stored codes, whose rejection is checked by counting its lines.
 */
#include "base/L.h"
#include "base/Lang.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"

#include <gtest/gtest.h>

namespace {

class LangTest : public ::testing::Test {
protected:
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    // Declared after the fakes it is built from: members are initialised in this order and
    // destroyed in reverse.
    Lang lang{defaults, env, log};
};

TEST_F(LangTest, ListHasFourteenLanguagesInMenuOrder)
{
    QStringList codes;
    for (const auto& l : Lang::all())
        codes << l.code;
    EXPECT_EQ(codes, QStringList({"ru", "en", "uk", "de", "fr", "es", "it", "pt", "pl", "tr", "zh-CN", "ja", "ko", "ar"}));
    // Indexes 10 and 13 are zh-CN and ar in the order above, so names and codes are checked to
    // stay paired.
    EXPECT_EQ(Lang::all().at(10).name, QStringLiteral("中文"));
    EXPECT_EQ(Lang::all().at(13).name, QStringLiteral("العربية"));
}

TEST_F(LangTest, Base)
{
    // Both '-' and '_' separate, leading separators are skipped and the result is lower case:
    // "-en" gives "en", "EN-gb" gives "en", and a code of separators alone gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"zh-CN", "zh"}, {"pt_BR", "pt"}, {"-en", "en"}, {"", ""}, {"---", ""}, {"_-_", ""}, {"EN-gb", "en"}, {"ru", "ru"},
    };
    for (const auto& [code, base] : cases)
        EXPECT_EQ(Lang::base(QString::fromUtf8(code)), QString::fromUtf8(base)) << code;
}

TEST_F(LangTest, NameAndShort)
{
    // A code that is not found is its own name, which keeps an unlisted language displayable. The
    // short form is the base in capitals, so "zh-CN" gives "ZH".
    EXPECT_EQ(Lang::name("zh-CN"), QStringLiteral("中文"));
    EXPECT_EQ(Lang::name("zh-cn"), QStringLiteral("zh-cn")); // exact comparison
    EXPECT_EQ(Lang::name("xx"), QStringLiteral("xx"));
    EXPECT_EQ(Lang::name("en"), QStringLiteral("English"));
    EXPECT_EQ(Lang::shortCode("zh-CN"), QStringLiteral("ZH"));
    EXPECT_EQ(Lang::shortCode("ru"), QStringLiteral("RU"));
    EXPECT_EQ(Lang::shortCode(""), QString());
}

TEST_F(LangTest, SystemNativeFromFirstPreferredLanguage)
{
    // The base is what is matched: "zh-Hant-TW" has the base zh and becomes the listed "zh-CN". An
    // unlisted first entry ends in English, even with "ru" right behind it.
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "en"},
        {{"zh-Hant-TW", "en"}, "zh-CN"},
        {{"nl-NL", "ru"}, "en"}, // only the first entry decides
        {{"pt-BR"}, "pt"},
        {{"ru-RU"}, "ru"},
        {{"C"}, "en"},
        {{"uk", "uk-Cyrl-UA", "ru"}, "uk"},
    };
    for (const auto& [languages, expected] : cases) {
        env.languages = languages;
        EXPECT_EQ(lang.systemNative(), QString::fromUtf8(expected)) << languages.join(',').toStdString();
    }
}

TEST_F(LangTest, DefaultsWhenNothingIsStored)
{
    // The second language follows the native one: English, unless the native one is English
    // already, and then Spanish. An empty list counts as English, hence en and es.
    env.languages = {"ru-RU"};
    EXPECT_EQ(lang.native(), "ru");
    EXPECT_EQ(lang.second(), "en");
    env.languages = {"en-US"};
    EXPECT_EQ(lang.native(), "en");
    EXPECT_EQ(lang.second(), "es");
    env.languages = {};
    EXPECT_EQ(lang.native(), "en");
    EXPECT_EQ(lang.second(), "es");
}

TEST_F(LangTest, StoredValuesAreReturnedUnchanged)
{
    env.languages = {"ru-RU"};
    lang.setNative("de");
    EXPECT_EQ(lang.native(), "de");
    EXPECT_EQ(lang.second(), "en");
    // The default second language compares bases: "en-GB" differs from "en" as a string, yet the
    // second language moves to "es".
    lang.setNative("en-GB"); // outside the list
    EXPECT_EQ(lang.native(), "en-GB");
    EXPECT_EQ(lang.second(), "es");
    lang.setSecond("en-GB"); // equal to native: not reconciled here
    EXPECT_EQ(lang.second(), "en-GB");
    EXPECT_EQ(lang.native(), "en-GB");
}

// Each object reads only the settings and environment it was given: two never see each other's.
TEST_F(LangTest, TwoObjectsAnswerFromTheirOwnSettingsAndEnvironment)
{
    FakeDefaults otherDefaults;
    FakeEnv otherEnv;
    const Lang other(otherDefaults, otherEnv, log);
    env.languages = {"ru-RU"};
    otherEnv.languages = {"de-DE"};
    // The variable governs the interface alone: the native language below is still "de".
    otherEnv.variables.insert("QUILLBAY_LANG", "en");
    lang.setSecond("fr");
    EXPECT_EQ(lang.native(), "ru");
    EXPECT_EQ(lang.second(), "fr");
    EXPECT_TRUE(lang.isRussian());
    EXPECT_EQ(other.native(), "de");
    EXPECT_EQ(other.second(), "en");
    EXPECT_FALSE(other.isRussian());
    EXPECT_EQ(otherDefaults.string("second"), std::nullopt);
}

TEST_F(LangTest, InterfaceLanguage)
{
    // An unset variable and an empty one differ: unset leaves the choice to the first preferred
    // language, while an empty value overrides "ru-RU" and gives English. Of the values set here,
    // the exact "ru" alone means Russian; "RU" and "ru-RU" do not.
    struct Case {
        std::optional<QString> variable;
        QStringList languages;
        bool russian;
    };
    const Case cases[] = {
        {std::nullopt, {}, false},
        {std::nullopt, {"ru-RU", "en"}, true},
        {std::nullopt, {"ru"}, true},
        {std::nullopt, {"uk", "ru"}, false},
        {std::nullopt, {"en-US", "ru"}, false},
        {QStringLiteral("ru"), {"en-US"}, true},
        {QStringLiteral("en"), {"ru-RU"}, false},
        {QStringLiteral("RU"), {"ru-RU"}, false},
        {QStringLiteral("ru-RU"), {"ru-RU"}, false},
        {QStringLiteral(""), {"ru-RU"}, false},
        {QStringLiteral("de"), {"ru-RU"}, false},
    };
    for (const Case& c : cases) {
        // Without this, a row with no variable would be answered from the previous row's value.
        env.variables.clear();
        if (c.variable)
            env.variables.insert("QUILLBAY_LANG", *c.variable);
        env.languages = c.languages;
        EXPECT_EQ(lang.isRussian(), c.russian) << c.variable.value_or("<unset>").toStdString() << " " << c.languages.join(',').toStdString();
        EXPECT_EQ(L(lang, "да", "yes"), c.russian ? QStringLiteral("да") : QStringLiteral("yes"));
    }
}

} // namespace

namespace {

TEST_F(LangTest, MalformedStoredCodesFallBackToTheDefaultsAndSaySoOnce)
{
    env.languages = {"ru-RU"};
    struct Case {
        QString stored;
        bool kept;
    };
    // Shape decides, not membership of the list: "nl" and "es-419" are kept, while the five
    // letters of "dutch" and the one-letter region of "nl-B" are refused.
    const Case cases[] = {
        {QStringLiteral("de"), true},
        {QStringLiteral("zh-CN"), true},
        {QStringLiteral("en-GB"), true}, // a form of a listed language
        {QStringLiteral("pt_BR"), true},
        {QStringLiteral("nl"), true}, // off the menu's list, still a language
        {QStringLiteral("pt-BR"), true},
        {QStringLiteral("zh-Hant"), true},
        {QStringLiteral("zh-Hant-TW"), true},
        {QStringLiteral("es-419"), true},
        {QStringLiteral("eo"), true},
        {QStringLiteral("fil"), true},
        {QStringLiteral("xx-INVALID"), false},
        {QStringLiteral("e"), false},
        {QStringLiteral("dutch"), false},
        {QStringLiteral("nl-"), false},
        {QStringLiteral("nl-B"), false},
        {QStringLiteral("zh-Hant-TW-x"), false},
        {QStringLiteral("12"), false},
        {QStringLiteral("nl BE"), false},
        {QStringLiteral("tr(") + QChar(0) + QChar(0) + QStringLiteral("x"), false},
        {QStringLiteral("en\n"), false},
        {QStringLiteral("en&tl=de"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("-en"), false},
        {QStringLiteral("DE"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // The count below is per row, so the lines of the row before must go.
        log.clear();
        defaults.setString(QStringLiteral("native"), c.stored);
        defaults.setString(QStringLiteral("second"), c.stored);
        EXPECT_EQ(lang.native(), c.kept ? c.stored : QStringLiteral("ru"));
        EXPECT_EQ(lang.second(), c.kept ? c.stored : QStringLiteral("en"));
        lang.native(); // said once, not at every read
        const QString said = log.lines().join(u'\n');
        // A refused code is reported twice, once for each of the two settings holding it; the
        // repeated read of native adds no third line.
        EXPECT_EQ(said.count(QStringLiteral("is not a language code")), c.kept ? 0 : 2) << said.toStdString();
        if (!c.kept) {
            // The value is logged escaped, so a stored line feed or NUL cannot split or cut the
            // line.
            EXPECT_TRUE(said.contains(QStringLiteral("setting native=\"") + Log::escaped(c.stored) + u'"')) << said.toStdString();
        }
    }
}

} // namespace
