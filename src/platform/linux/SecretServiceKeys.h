#pragma once

#include "platform/KeyStore.h"

// The keys in the desktop's keyring through the Secret Service (GNOME Keyring, KWallet, KeePassXC),
// one item per service labelled "Quillbay: <service> API key"; where no Secret Service answers,
// in `fallback` (a file of the user's own). A key kept in the fallback is still read once a
// keyring appears, until the next write moves it there.
class SecretServiceKeys final : public KeyStore {
public:
    explicit SecretServiceKeys(KeyStore& fallback) : fallback_(fallback) {}

    std::optional<QString> read(const QString& service) override;
    bool write(const QString& service, const QString& key) override;
    // Whether a Secret Service answers now.
    bool inKeyring() const override;

private:
    KeyStore& fallback_;
};
