// Request times of the translation transport against the HTTPS stand-in on loopback: the first
// request of a fresh transport (connection, TLS, the caFile read), the first on a new
// connection, a warm one on the kept connection, and the longest text on it.
#include "endpoints/EndpointsServer.h"
#include "fakes/FakeDefaults.h"
#include "translate/FormPost.h"
#include "translate/GtxEndpoint.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace {

EndpointsServer* server = nullptr;

void configure(FakeDefaults& defaults)
{
    defaults.setString(u"gtxHost"_s, server->host());
    defaults.setString(u"caFile"_s, server->caFile());
}

bool translated(GtxEndpoint& gtx, const QString& text)
{
    return std::holds_alternative<Translation>(QCoro::waitFor(gtx.translate(text, u"en"_s)));
}

void FirstRequest(benchmark::State& state)
{
    FakeDefaults defaults;
    configure(defaults);
    for (auto _ : state) {
        FormPost post(defaults);
        GtxEndpoint gtx(post);
        if (!translated(gtx, u"Привет, как дела?"_s))
            state.SkipWithError("the request failed");
    }
}
BENCHMARK(FirstRequest)->Unit(benchmark::kMillisecond)->Iterations(40);

// A first press in the program: the certificates were read ahead, the connection is new.
void NewConnection(benchmark::State& state)
{
    FakeDefaults defaults;
    configure(defaults);
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    translated(gtx, u"warm up"_s);
    for (auto _ : state) {
        state.PauseTiming();
        post.dropConnections();
        state.ResumeTiming();
        if (!translated(gtx, u"Привет, как дела?"_s))
            state.SkipWithError("the request failed");
    }
}
BENCHMARK(NewConnection)->Unit(benchmark::kMillisecond)->Iterations(100);

void Warm(benchmark::State& state, const QString& text)
{
    FakeDefaults defaults;
    configure(defaults);
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    translated(gtx, text);
    for (auto _ : state) {
        if (!translated(gtx, text))
            state.SkipWithError("the request failed");
    }
}
void WarmRequest(benchmark::State& state) { Warm(state, u"Привет, как дела?"_s); }
BENCHMARK(WarmRequest)->Unit(benchmark::kMicrosecond)->Iterations(300);
void WarmRequest4800(benchmark::State& state) { Warm(state, QString(4800, u'ж')); }
BENCHMARK(WarmRequest4800)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EndpointsServer endpoints;
    if (!endpoints.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(endpoints.error()));
        return 1;
    }
    server = &endpoints;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
