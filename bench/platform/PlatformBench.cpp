// Start-up costs that the user sees: how long a second copy takes to give up, and how long from
// process start until the tray shows the icon. Processes are the real helper program, linked
// with the same libraries as quillbay.
#include "platform/linux/DBusSingleInstance.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A helper run with pipes on stdin and stdout; closing stdin ends it.
struct Helper {
    explicit Helper(const char* mode)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(QUILLBAY_PLATFORM_HELPER), const_cast<char*>(mode), nullptr};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~Helper()
    {
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    // Reads until a line starting with the prefix arrives; false on end of output or time-out.
    bool waitForLine(const char* prefix, int ms = 10000)
    {
        while (true) {
            for (size_t start = 0, nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
                if (buffer.compare(start, std::strlen(prefix), prefix) == 0)
                    return true;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return false;
            char chunk[256];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer.append(chunk, size_t(n));
        }
    }
    int wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffer;
};

void secondInstance(benchmark::State& state, bool bus)
{
    const std::string saved = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    if (!bus)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Helper first("claim");
    if (!first.waitForLine(bus ? "CLAIM 1 bus" : "CLAIM 1 lock")) {
        state.SkipWithError("the first instance did not claim");
        return;
    }
    for (auto _ : state) {
        Helper second("claim");
        if (!second.waitForLine("CLAIM 0") || second.wait() != 0)
            state.SkipWithError("the second instance did not give up");
    }
    if (!bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

void BM_SecondInstanceExitsOnBus(benchmark::State& state) { secondInstance(state, true); }
void BM_SecondInstanceExitsOnLockFile(benchmark::State& state) { secondInstance(state, false); }
BENCHMARK(BM_SecondInstanceExitsOnBus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondInstanceExitsOnLockFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The claim itself inside a running process: connect, Hello, RequestName.
void BM_ClaimOnBus(benchmark::State& state)
{
    for (auto _ : state) {
        DBusSingleInstance instance(QStringLiteral("com.fenlark.quillbay.bench"));
        if (!instance.claim())
            state.SkipWithError("claim failed");
    }
}
BENCHMARK(BM_ClaimOnBus)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From exec to "the tray host shows the icon" (XEmbed: embedded with a size).
void BM_StartToTrayIconVisible(benchmark::State& state)
{
    for (auto _ : state) {
        Helper tray("tray");
        if (!tray.waitForLine("VISIBLE"))
            state.SkipWithError("no tray icon (run under headless-session --tray)");
        state.PauseTiming();
        close(tray.input);
        tray.input = -1;
        tray.wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToTrayIconVisible)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
