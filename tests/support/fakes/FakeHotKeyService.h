#pragma once

#include "platform/HotKeyService.h"

#include <QList>
#include <QStringList>
#include <map>

// A hot-key service held in memory. press() calls the installed handler synchronously, from
// inside "the platform's dispatch", for the newest live registration of the chord, as the X11
// service delivers it. Chords listed in `taken` are refused, as when another client holds them.
class FakeHotKeyService final : public HotKeyService {
public:
    struct Entry {
        quint32 id;
        KeyChord chord;
    };

    std::function<void(quint32)> handler;
    int installs = 0;
    QList<KeyChord> taken;
    std::map<Registration, Entry> live;
    QStringList* journal = nullptr; // when set, each call appends its name

    void installHandler(std::function<void(quint32 id)> h) override
    {
        if (journal)
            journal->append(QStringLiteral("installHandler"));
        ++installs;
        handler = std::move(h);
    }
    Registration registerChord(quint32 id, KeyChord chord) override
    {
        if (journal)
            journal->append(QStringLiteral("registerChord"));
        if (taken.contains(chord))
            return 0;
        const Registration r = ++last;
        live.emplace(r, Entry{id, chord});
        return r;
    }
    void unregisterChord(Registration r) override
    {
        if (journal)
            journal->append(QStringLiteral("unregisterChord"));
        live.erase(r);
    }

    // Delivers the press to the newest live registration of the chord, as the X11 service does
    // (a grab is one per chord); returns how many registrations it reached (0 or 1).
    int press(KeyChord chord)
    {
        Registration newest = 0;
        for (const auto& [r, e] : live) {
            if (e.chord == chord)
                newest = r;
        }
        if (!newest || !handler)
            return 0;
        handler(live.at(newest).id);
        return 1;
    }
    bool registered(KeyChord chord) const
    {
        for (const auto& [r, e] : live) {
            if (e.chord == chord)
                return true;
        }
        return false;
    }

private:
    Registration last = 0;
};
