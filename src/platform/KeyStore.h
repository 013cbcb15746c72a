#pragma once

#include <QString>
#include <optional>

// Where the API keys of the translation services are kept, by service ("deepl",
// "libretranslate"). Safe from any thread; a read may block briefly (the keyring's bus).
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // Absent when no key is kept for the service (or the store cannot be read).
    virtual std::optional<QString> read(const QString& service) = 0;
    // Keeps the key, replacing one kept before; an empty key removes it. Whether that worked.
    virtual bool write(const QString& service, const QString& key) = 0;
    // Whether the keys are in the desktop's keyring (else in a file of the user's own).
    virtual bool inKeyring() const = 0;
};
