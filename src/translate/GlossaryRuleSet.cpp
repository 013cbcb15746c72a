/*
 * Replaces variants of names in a text by their canonical form. The constructor flattens the
 * built-in and the user's entries into one list of single-variant rules and sorts it; apply() then
 * runs the rules one after another, so a later rule sees what the earlier ones wrote. A
 * GlossaryText and a GlossaryIndex describe the current text and are rebuilt after a rule has
 * changed it. A matcher is built only for a rule the index lets through.
 */
#include "translate/GlossaryRuleSet.h"

#include "base/Graphemes.h"
#include "translate/GlossaryMatcher.h"
#include "translate/GlossaryText.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Grapheme clusters, with a fast way through the Latin and Cyrillic letters most variants use.
int graphemes(QStringView s)
{
    // One unit counts as one character in these ranges. The gaps leave out the combining marks
    // U+0300 to U+036F and U+0483 to U+0489, which join the letter before them: "и" followed by
    // U+0306 takes the full count and gives 1, not 2.
    const bool simple = std::all_of(s.begin(), s.end(), [](QChar ch) {
        const char16_t u = ch.unicode();
        return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0x300) || (u >= 0x400 && u < 0x483) || (u >= 0x48A && u < 0x530);
    });
    return simple ? int(s.size()) : Graphemes::count(s);
}

} // namespace

GlossaryRuleSet::GlossaryRuleSet(const QList<Glossary::Entry>& user)
{
    // Built-in entries go in first, and the stable sort below keeps them ahead of the user's
    // variants of the same length.
    for (const QList<Glossary::Entry>* list : {&builtIn(), &user}) {
        for (const Glossary::Entry& e : *list) {
            for (const QString& v : e.variants)
                rules_.push_back({e.canonical, v, GlossaryIndex::firstWord(v), graphemes(v)});
        }
    }
    // Longest first, or a short name would break up a longer one: "эпл мьюзик" (10) has to run
    // before "эпл" (3), which would leave "Apple мьюзик" for it to miss.
    std::stable_sort(rules_.begin(), rules_.end(), [](const Prepared& a, const Prepared& b) { return a.length > b.length; });
}

// Lists the pairs in the order apply() runs them, not in the order of the table.
QList<Glossary::Rule> GlossaryRuleSet::rules() const
{
    QList<Glossary::Rule> out;
    for (const Prepared& r : rules_)
        out.append({r.canonical, r.variant});
    return out;
}

QString GlossaryRuleSet::apply(const QString& text) const
{
    if (rules_.empty())
        return text;
    GlossaryText subject;
    if (!subject.assign(text))
        return text;
    // Most rules cannot match a given text at all: the index rules them out without a scan.
    GlossaryIndex index;
    // The index must describe the same text as subject; a stale one could rule out a name that an
    // earlier replacement has just written.
    index.assign(subject);
    QString current = text;
    for (const Prepared& rule : rules_) {
        if (!index.mayMatch(rule.first))
            continue;
        const GlossaryMatcher matcher(rule.variant);
        if (!matcher.valid())
            continue;
        // Only a very long variant pays for a real compile here; a shorter one relies on valid()
        // alone.
        if (rule.variant.size() > 4096 && !QRegularExpression(GlossaryMatcher::pattern(rule.variant)).isValid())
            continue; // beyond what the engine compiles
        if (matcher.replaceAll(current, subject, rule.canonical)) {
            // The replacement moved the offsets, so the walk is taken again before another rule
            // uses it.
            if (!subject.assign(current))
                return current; // a name with half a surrogate pair: the engine matches nothing more
            index.assign(subject);
        }
    }
    return current;
}

const QList<Glossary::Entry>& GlossaryRuleSet::builtIn()
{
    // Built once, on first use, and then shared by reference. Stems such as "фигм" and "плойк" end
    // in a consonant, so the matcher's optional case endings apply to them.
    static const QList<Glossary::Entry> table = {
        {u"App Store"_s, {u"эпстор"_s, u"эп стор"_s, u"эпп стор"_s, u"эппстор"_s, u"апстор"_s, u"ап стор"_s, u"аппстор"_s, u"апп стор"_s, u"эпл стор"_s, u"эппл стор"_s}},
        {u"Apple Music"_s, {u"эпл мьюзик"_s, u"эппл мьюзик"_s, u"эпл мьюзек"_s, u"эппл мюзик"_s, u"эпл мюзик"_s}},
        {u"Apple Watch"_s, {u"эпл вотч"_s, u"эппл вотч"_s, u"эпл воч"_s, u"эппл воч"_s, u"эпл ватч"_s, u"эппл ватч"_s}},
        {u"Apple Pay"_s, {u"эпл пэй"_s, u"эппл пэй"_s, u"эпл пей"_s, u"эппл пей"_s, u"эпл пай"_s, u"эппл пай"_s}},
        {u"Apple"_s, {u"эпл"_s, u"эппл"_s}},
        {u"iPhone"_s, {u"айфон"_s}},
        {u"iPad"_s, {u"айпад"_s, u"айпэд"_s}},
        {u"iMac"_s, {u"аймак"_s}},
        {u"MacBook"_s, {u"макбук"_s}},
        {u"macOS"_s, {u"макось"_s, u"макос"_s, u"мак ос"_s}},
        {u"iOS"_s, {u"иос"_s, u"айос"_s, u"ай ос"_s}},
        {u"iCloud"_s, {u"айклауд"_s}},
        {u"AirPods"_s, {u"эйрподс"_s, u"аирподс"_s, u"эирподс"_s, u"эйрподсы"_s, u"аирподсы"_s}},
        {u"AirDrop"_s, {u"эйрдроп"_s, u"аирдроп"_s}},
        {u"FaceTime"_s, {u"фейстайм"_s, u"фэйстайм"_s}},
        {u"Siri"_s, {u"сири"_s}},
        {u"Xcode"_s, {u"икскод"_s, u"экскод"_s, u"иксикод"_s}},
        {u"TestFlight"_s, {u"тестфлайт"_s, u"тест флайт"_s}},
        {u"Google Play"_s, {u"гугл плей"_s, u"гугл плэй"_s, u"плей маркет"_s, u"плеймаркет"_s, u"плей стор"_s, u"плейстор"_s}},
        {u"Google"_s, {u"гугл"_s}},
        {u"YouTube"_s, {u"ютуб"_s, u"ютьюб"_s, u"ютюб"_s}},
        {u"Telegram"_s, {u"телеграм"_s, u"телеграмм"_s}},
        {u"WhatsApp"_s, {u"вотсап"_s, u"ватсап"_s, u"вацап"_s, u"воцап"_s, u"вотсапп"_s, u"ватсапп"_s}},
        {u"Instagram"_s, {u"инстаграм"_s, u"инстаграмм"_s}},
        {u"TikTok"_s, {u"тикток"_s, u"тик ток"_s}},
        {u"Facebook"_s, {u"фейсбук"_s, u"фэйсбук"_s}},
        {u"Twitter"_s, {u"твиттер"_s, u"твитер"_s}},
        {u"Reddit"_s, {u"реддит"_s, u"редит"_s}},
        {u"Discord"_s, {u"дискорд"_s}},
        {u"Spotify"_s, {u"спотифай"_s}},
        {u"Netflix"_s, {u"нетфликс"_s}},
        {u"GitHub"_s, {u"гитхаб"_s, u"гит хаб"_s}},
        {u"ChatGPT"_s, {u"чатгпт"_s, u"чат гпт"_s, u"чат джипити"_s, u"чатджипити"_s}},
        {u"Claude"_s, {u"клод"_s}},
        {u"Figma"_s, {u"фигм"_s}},
        {u"Notion"_s, {u"ноушн"_s, u"ноушен"_s}},
        {u"Photoshop"_s, {u"фотошоп"_s}},
        {u"Windows"_s, {u"виндовс"_s, u"винд"_s}},
        {u"Microsoft"_s, {u"майкрософт"_s, u"микрософт"_s}},
        {u"LinkedIn"_s, {u"линкедин"_s, u"линкедын"_s}},
        {u"Pinterest"_s, {u"пинтерест"_s}},
        {u"Skype"_s, {u"скайп"_s}},
        {u"Viber"_s, {u"вайбер"_s}},
        {u"Steam"_s, {u"стим"_s}},
        {u"PlayStation"_s, {u"плейстейшн"_s, u"плэйстейшн"_s, u"плойк"_s}},
        {u"Xbox"_s, {u"иксбокс"_s}},
        {u"Safari"_s, {u"сафари"_s}},
        {u"Swift"_s, {u"свифт"_s}},
        {u"fenlark"_s, {u"фенларк"_s, u"фенлакр"_s, u"фен ларк"_s}},
        {u"ShelfNook"_s, {u"шелфнук"_s, u"шэлфнук"_s, u"шелф нук"_s}},
    };
    return table;
}
