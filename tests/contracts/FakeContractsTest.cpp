// The contract suites over the in-memory fakes.
#include "HotKeyServiceContract.h"

#include "fakes/FakeHotKeyService.h"

namespace {

struct FakeHotKeyDriver {
    FakeHotKeyService fake;
    HotKeyService& service() { return fake; }
    void press(std::initializer_list<KeyChord> chords)
    {
        for (const KeyChord& chord : chords)
            fake.press(chord);
    }
    // The condition is checked once with no waiting, so each press must have reached the handler
    // by the time press() returns. A condition still unmet then counts as a failure.
    bool waitFor(const std::function<bool()>& condition) { return condition(); }
    bool takeElsewhere(KeyChord chord)
    {
        fake.taken.append(chord);
        return true;
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, HotKeyServiceContract, FakeHotKeyDriver);
