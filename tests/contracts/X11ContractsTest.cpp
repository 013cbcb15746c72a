// The contract suites over the real providers, on the private desktop.
#include "HotKeyServiceContract.h"

#include "platform/Clock.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"

#include "../platform/DesktopWait.h"

#include <memory>

namespace {

// Tells just the contract's two chords apart: Key_E becomes "e" and any other key "r", so superE
// gives "super+e". A third chord needs its own case here.
QString xdotoolName(KeyChord chord)
{
    QString name = chord.key == Qt::Key_E ? QStringLiteral("e") : QStringLiteral("r");
    return chord.modifiers & Qt::MetaModifier ? QStringLiteral("super+") + name : name;
}

// x11 is built from events and clock, so both must stay declared above it; holders, declared last,
// is destroyed first.
struct X11HotKeyDriver {
    X11EventHub events;
    QtClock clock;
    X11HotKeyService x11{events, clock};
    std::vector<std::unique_ptr<Child>> holders;

    HotKeyService& service() { return x11; }
    void press(std::initializer_list<KeyChord> chords)
    {
        QStringList args{QStringLiteral("key")};
        for (const KeyChord& chord : chords)
            args << xdotoolName(chord);
        // A failure returns from press alone; the test still goes on to its own delivered() check.
        ASSERT_EQ(runProcess(QStringLiteral("xdotool"), args).status(), 0);
    }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
    bool takeElsewhere(KeyChord chord)
    {
        const auto keycode = X11HotKeyService::keycodeOf(chord.key);
        const auto modifiers = X11HotKeyService::modifiersOf(chord.modifiers);
        if (!keycode || !modifiers)
            return false;
        // The grab is made in a separate process so that it counts as another client's; holders
        // keeps the Child past this call.
        holders.push_back(std::make_unique<Child>(QStringLiteral(QUILLBAY_PLATFORM_HELPER),
            QStringList{QStringLiteral("grab"), QString::number(*keycode), QString::number(*modifiers)}));
        return holders.back()->waitForLine(QStringLiteral("")) && holders.back()->lines.value(0) == QStringLiteral("GRABBED");
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(X11, HotKeyServiceContract, X11HotKeyDriver);
