// What a log line says of an X error: enough for a bug report to name the failed request.
#include "platform/linux/X11Connection.h"

#include <gtest/gtest.h>

namespace {

TEST(X11Connection, DescribesAnErrorByNameCodeAndRequest)
{
    const struct {
        quint8 code;
        quint8 major;
        quint16 minor;
        const char* said;
    } cases[] = {
        {3, 20, 0, "BadWindow (error 3), request 20.0"},   // GetProperty on a window that is gone
        {10, 33, 0, "BadAccess (error 10), request 33.0"}, // GrabKey held by another client
        {17, 1, 0, "BadImplementation (error 17), request 1.0"},
        {0, 1, 0, "X error (error 0), request 1.0"},
        {150, 131, 46, "X error (error 150), request 131.46"}, // an extension's own error
    };
    for (const auto& row : cases) {
        xcb_generic_error_t error{};
        error.error_code = row.code;
        error.major_code = row.major;
        error.minor_code = row.minor;
        EXPECT_EQ(X11Connection::describe(error).toStdString(), row.said);
    }
}

} // namespace
