#pragma once

#include "platform/KeyStore.h"

#include <memory>

// The keys in the desktop's keyring through the Secret Service (GNOME Keyring, KWallet, KeePassXC),
// one item per service labelled "Quillbay: <service> API key"; where no Secret Service answers,
// in `fallback` (a file of the user's own). A key kept in the fallback is still read once a
// keyring appears, until the next write moves it there.
class SecretServiceKeys final : public KeyStore {
public:
    // Asks the bus for a Secret Service at once, on a thread of its own.
    explicit SecretServiceKeys(KeyStore& fallback);

    std::optional<QString> read(const QString& service) override;
    bool write(const QString& service, const QString& key) override;
    // Whether a Secret Service answered when last asked. Never waits on the bus for long (the
    // menu asks it on the main thread): the first answer at most 200 ms, later ones not at all;
    // each call has the answer asked again in the background, for a keyring that comes or goes.
    bool inKeyring() const override;

private:
    struct Probe;
    // Connects to the service now, on the calling thread; remembers the answer.
    bool probe() const;

    KeyStore& fallback_;
    std::shared_ptr<Probe> probe_;
};
