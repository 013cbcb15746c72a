// Costs of the translator's CPU work per translation.
#include "base/Log.h"
#include "translate/Glossary.h"
#include "translate/GtxEndpoint.h"
#include "translate/Translator.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// A Russian text of `chars` characters with a few names in it, as a user might select.
QString russianText(int chars)
{
    const QString sentences[] = {
        u"Вчера я скачал новое приложение в эпсторе и сразу поставил его на айфон. "_s,
        u"Потом мы долго обсуждали в телеграме, как лучше настроить уведомления. "_s,
        u"Сегодня утром я пошёл в магазин и купил свежий хлеб, молоко и немного фруктов. "_s,
        u"Документы лежат в айклауде, а макеты мы рисуем в фигме всей командой. "_s,
        u"Вечером посмотрели пару роликов на ютубе и легли спать пораньше. "_s,
    };
    QString out;
    for (int i = 0; out.size() < chars; ++i)
        out += sentences[i % 5];
    return out.left(chars);
}

QList<Glossary::Entry> userList()
{
    QString file;
    for (int i = 0; i < 50; ++i)
        file += u"словечко%1 = Word%1\n"_s.arg(i);
    return Glossary::parse(file);
}

void GlossaryApply(benchmark::State& state)
{
    const QString text = russianText(4800);
    const QList<Glossary::Entry> user = userList();
    Glossary::apply(text, user); // compiled patterns are kept between calls, as in use
    for (auto _ : state)
        benchmark::DoNotOptimize(Glossary::apply(text, user));
}
BENCHMARK(GlossaryApply)->Unit(benchmark::kMicrosecond);

// The same through the user's file, as a translation reads it (the file unchanged).
void GlossaryApplyFromFile(benchmark::State& state)
{
    Log log(Log::defaultPath()); // as the program logs
    QString file;
    for (int i = 0; i < 50; ++i)
        file += u"словечко%1 = Word%1\n"_s.arg(i);
    QFile f(Glossary::userFile());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(file.toUtf8());
    f.close();
    const QString text = russianText(4800);
    Glossary::apply(text, log);
    for (auto _ : state)
        benchmark::DoNotOptimize(Glossary::apply(text, log));
    QFile::remove(Glossary::userFile());
}
BENCHMARK(GlossaryApplyFromFile)->Unit(benchmark::kMicrosecond);

// For comparison: every rule compiled and run on each call, with no pre-check.
void GlossaryApplyEveryRuleCompiled(benchmark::State& state)
{
    const QString text = russianText(4800);
    const QList<Glossary::Entry> user = userList();
    for (auto _ : state) {
        QString t = text;
        for (const Glossary::Rule& r : Glossary::rules(user)) {
            QRegularExpression re(Glossary::pattern(r.variant), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
            t.replace(re, r.canonical);
        }
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(GlossaryApplyEveryRuleCompiled)->Unit(benchmark::kMillisecond);

// The whole step before a request for a selection the translator runs without the pool.
void PrepareShort400(benchmark::State& state)
{
    const QString text = russianText(399);
    const QList<Glossary::Entry> user = userList();
    Glossary::apply(text, user);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Glossary::apply(text, user));
        benchmark::DoNotOptimize(Translator::guessTarget(text, u"ru"_s, u"en"_s));
    }
}
BENCHMARK(PrepareShort400)->Unit(benchmark::kMicrosecond);

void GuessTarget800(benchmark::State& state)
{
    const QString text = russianText(800);
    for (auto _ : state)
        benchmark::DoNotOptimize(Translator::guessTarget(text, u"ru"_s, u"en"_s));
}
BENCHMARK(GuessTarget800)->Unit(benchmark::kMicrosecond);

// guessTarget reads only 800 characters of a long selection, but counts Cyrillic in all of it.
void GuessTarget4800(benchmark::State& state)
{
    const QString text = russianText(4800);
    for (auto _ : state)
        benchmark::DoNotOptimize(Translator::guessTarget(text, u"ru"_s, u"en"_s));
}
BENCHMARK(GuessTarget4800)->Unit(benchmark::kMicrosecond);

void ParseReply4800(benchmark::State& state)
{
    // A reply of 4800 characters of translation, one segment per sentence, as the service splits it.
    QJsonArray segments;
    int total = 0;
    for (int i = 0; total < 4800; ++i) {
        const QString out = u"Yesterday I downloaded a new app from the App Store, number %1. "_s.arg(i);
        segments.append(QJsonArray{out, u"Вчера я скачал новое приложение в App Store. "_s, QJsonValue::Null, QJsonValue::Null, 10});
        total += int(out.size());
    }
    const QByteArray body = QJsonDocument(QJsonArray{segments, QJsonValue::Null, u"ru"_s, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, 1,
                                                     QJsonArray{}, QJsonArray{QJsonArray{u"ru"_s}, QJsonValue::Null, QJsonArray{1}, QJsonArray{u"ru"_s}}})
                                .toJson(QJsonDocument::Compact);
    state.counters["bytes"] = double(body.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(GtxEndpoint::parse(body, u"en"_s));
}
BENCHMARK(ParseReply4800)->Unit(benchmark::kMicrosecond);

void Cut(benchmark::State& state)
{
    // Mixed scripts, emoji sequences and combining marks: about 14 000 UTF-16 units.
    QString text;
    const QString pieces[] = {u"Привет, "_s, u"👨‍👩‍👧‍👦 "_s, u"e\u0301 "_s, u"🇷🇺🇺🇦 "_s, u"क्ष "_s, u"hello "_s};
    for (int i = 0; text.size() < 14'000; ++i)
        text += pieces[i % 6];
    state.counters["units"] = double(text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Translator::cut(text));
}
BENCHMARK(Cut)->Unit(benchmark::kMicrosecond);

void FormEncode4800(benchmark::State& state)
{
    const QString text = russianText(4800);
    for (auto _ : state)
        benchmark::DoNotOptimize(FormPost::formEncode(text));
}
BENCHMARK(FormEncode4800)->Unit(benchmark::kMicrosecond);

// The rule that froze the program: words made of separators against a long run of hyphens.
void GlossaryWorstRule(benchmark::State& state)
{
    const QList<Glossary::Entry> user = Glossary::parse(u"- - - z = H\n"_s);
    const QString text = QString(4798, u'-') + u"za"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(Glossary::apply(text, user));
}
BENCHMARK(GlossaryWorstRule)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 such rules on a 399-character selection.
void GlossaryHundredWorstRules399(benchmark::State& state)
{
    QString file;
    for (int i = 0; i < 100; ++i)
        file += u"- - - z = H%1\n"_s.arg(i);
    const QList<Glossary::Entry> user = Glossary::parse(file);
    const QString text = QString(397, u'-') + u"za"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(Glossary::apply(text, user));
}
BENCHMARK(GlossaryHundredWorstRules399)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 16 MiB dictionary file, read as at every translation: unchanged since the last one, and
// just edited (a line appended).
void writeDictionary(const QByteArray& bytes)
{
    QFile f(Glossary::userFile());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QByteArray bigDictionary()
{
    QByteArray big;
    big.reserve(16 << 20);
    for (int i = 0; big.size() < (16 << 20) - 64; ++i)
        big += u"словечко%1 = Word%1\n"_s.arg(i).toUtf8();
    return big;
}

void GlossaryDictionary16MiB(benchmark::State& state)
{
    Log log(Log::defaultPath()); // as the program logs
    const QByteArray big = bigDictionary();
    writeDictionary(big);
    const QString text = russianText(400) + u" словечко777"_s;
    Glossary::apply(text, log);
    state.counters["bytes"] = double(big.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Glossary::apply(text, log));
    QFile::remove(Glossary::userFile());
}
BENCHMARK(GlossaryDictionary16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void GlossaryDictionary16MiBEdited(benchmark::State& state)
{
    Log log(Log::defaultPath()); // as the program logs
    QByteArray big = bigDictionary();
    const QString text = russianText(400) + u" словечко777"_s;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeDictionary(big + u"правка%1 = Edit\n"_s.arg(++n).toUtf8());
        state.ResumeTiming();
        benchmark::DoNotOptimize(Glossary::apply(text, log));
    }
    QFile::remove(Glossary::userFile());
}
BENCHMARK(GlossaryDictionary16MiBEdited)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The dictionary benchmarks write a file: into a folder of their own, not the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
