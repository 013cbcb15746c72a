#pragma once

// Shared by the harnesses: a Qt application object for the whole run (Qt's text classes want
// one), and a way to stop with a readable reason. Built only with clang's libFuzzer.
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

inline void fuzzInit()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

[[noreturn]] inline void fuzzFail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "FUZZ FAILURE: %s\n%s\n", what, detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, detail) \
    do { \
        if (!(cond)) \
            fuzzFail(#cond, (detail)); \
    } while (false)
