// The accessibility contract over the in-memory fake, built from the same description.
#include "AccessibilityContract.h"

#include "fakes/FakeAccessibility.h"

namespace {

struct FakeAccessibilityDriver {
    static constexpr qint32 appPid = 4242;
    static constexpr double dpi = 96;
    FakeAccessibility fake;

    bool start(const QJsonObject& description)
    {
        // Our own process is on the bus too, with windows of its own.
        fake.addApplication(qint32(QCoreApplication::applicationPid()), description, dpi);
        return bool(fake.addApplication(appPid, description, dpi));
    }
    AccessibilityApi& api() { return fake; }
    qint32 pid() const { return appPid; }
    std::optional<QRectF> selectionBox(const QString& id) { return fake.selectionBox(id); }
    bool moveFocus(const QString& id)
    {
        fake.moveFocus(id);
        return true;
    }
    QStringList complaints() { return {}; }
    std::optional<double> fontPixels(const QString& id) { return fake.fontPixels(id); }
    void end() { fake.end(appPid); }
    bool waitFor(const std::function<bool()>& condition) { return condition(); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, AccessibilityContract, FakeAccessibilityDriver);
