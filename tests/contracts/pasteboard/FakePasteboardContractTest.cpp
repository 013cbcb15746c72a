// The Pasteboard contract over the in-memory fake.
#include "PasteboardContract.h"

#include "fakes/FakePasteboard.h"

namespace {

// Plays the other applications by changing the fake's state directly, so waitFor() checks its
// condition once and runs no event loop. Each copyElsewhere() sets responsive afresh and
// quitElsewhere() sets it back to true, so a hung owner does not outlast the next change.
struct FakePasteboardDriver {
    FakePasteboard fake;

    Pasteboard& board() { return fake; }
    bool copyElsewhere(const Elsewhere& content)
    {
        Pasteboard::Item answered = content.served;
        for (const QString& format : content.refused)
            answered.remove(format);
        fake.copyFromApp({answered});
        // A single silent format makes the whole fake unresponsive, just as a hung owner does.
        fake.responsive = !content.hung && content.silent.isEmpty();
        return true;
    }
    void quitElsewhere()
    {
        fake.copyFromApp({});
        fake.responsive = true;
    }
    std::optional<QByteArray> readElsewhere(const QString& format) { return fake.readBy(format); }
    bool waitFor(const std::function<bool()>& condition) { return condition(); }
    int pausesHeard() { return fake.pauses; }
    std::unique_ptr<Pasteboard> unreachable()
    {
        auto lost = std::make_unique<FakePasteboard>();
        lost->responsive = false;
        lost->refuseOffer = true;
        return lost;
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, PasteboardContract, FakePasteboardDriver);
