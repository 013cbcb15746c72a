/*
 * Chooses between the desktop keyring and the fallback store anew for each read and write, by
 * connecting to the Secret Service on the calling thread first. The outcome goes into a Probe
 * shared with background threads, and inKeyring answers from that record instead of making the bus
 * call itself. The Probe's mutex guards its three flags and is not held while the bus is asked, so
 * a slow service does not block those who want the last answer.
 */
#include "platform/linux/SecretServiceKeys.h"

#include "platform/linux/Diagnostics.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// GLib names a member "signals", which Qt defines away.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace Qt::Literals::StringLiterals;

QUILLBAY_LOGGING_CATEGORY(lcSecrets, "quillbay.secrets")

namespace {

const SecretSchema* schema()
{
    // Static because callers get a pointer to it. Lookups match the schema's name as well as the
    // attribute, so keys stored under one name are not found under another.
    static const SecretSchema s = {
        "com.fenlark.Quillbay.ApiKey",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Says what failed, never a key: libsecret's messages hold none.
void report(const char* what, GError* error)
{
    // Takes ownership of the error and frees it, so callers must not use it afterwards; null means
    // success and does nothing.
    if (error) {
        qCDebug(lcSecrets) << what << "failed:" << g_quark_to_string(error->domain) << error->code << error->message;
        g_error_free(error);
    }
}

} // namespace

// The last answer, shared with the background askers (they may outlive this object).
struct SecretServiceKeys::Probe {
    std::mutex mutex;
    std::condition_variable answered;
    // Once true it stays true, so only callers before the first answer have to wait.
    bool known = false;
    bool present = false;
    bool asking = false;

    static bool connect()
    {
        GError* error = nullptr;
        // Opens a session with the service on the bus (no prompt, no unlock).
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service) {
            report("connecting to the Secret Service", error);
            return false;
        }
        g_object_unref(service);
        return true;
    }
    void record(bool now)
    {
        const std::lock_guard lock(mutex);
        known = true;
        present = now;
        answered.notify_all();
    }
    // Asks on a thread of its own unless an ask is under way.
    static void askInBackground(const std::shared_ptr<Probe>& self)
    {
        {
            const std::lock_guard lock(self->mutex);
            if (self->asking)
                return;
            self->asking = true;
        }
        // The thread holds its own shared_ptr, which keeps the Probe alive after the
        // SecretServiceKeys that started it is gone.
        std::thread([self] {
            const bool now = connect();
            {
                // This lock must end before record(), which takes the same non-recursive mutex.
                const std::lock_guard lock(self->mutex);
                self->asking = false;
            }
            self->record(now);
        }).detach();
    }
};

SecretServiceKeys::SecretServiceKeys(KeyStore& fallback) : fallback_(fallback), probe_(std::make_shared<Probe>())
{
    Probe::askInBackground(probe_);
}

bool SecretServiceKeys::probe() const
{
    const bool now = Probe::connect();
    probe_->record(now);
    return now;
}

bool SecretServiceKeys::inKeyring() const
{
    bool present = false;
    {
        std::unique_lock lock(probe_->mutex);
        // On a timeout nothing is recorded yet and present is still false, so the result is "not
        // in the keyring".
        probe_->answered.wait_for(lock, std::chrono::milliseconds(200), [this] { return probe_->known; });
        present = probe_->present;
    }
    // Asked after the flag was read: a keyring that has just appeared shows in a later call, not
    // in this one.
    Probe::askInBackground(probe_);
    return present;
}

std::optional<QString> SecretServiceKeys::read(const QString& service)
{
    if (probe()) {
        GError* error = nullptr;
        const QByteArray name = service.toUtf8();
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", name.constData(), nullptr);
        report("reading a key", error);
        if (found) {
            const QString key = QString::fromUtf8(found);
            secret_password_free(found);
            if (!key.isEmpty())
                return key;
        }
    }
    // Reached when no service answers, and also when the lookup fails or finds no key or an empty
    // one.
    return fallback_.read(service);
}

bool SecretServiceKeys::write(const QString& service, const QString& key)
{
    if (!probe())
        return fallback_.write(service, key);
    const QByteArray name = service.toUtf8();
    GError* error = nullptr;
    bool ok = false;
    if (key.isEmpty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "service", name.constData(), nullptr);
        // Judged by the error, not the return value, which is also false when no item matched:
        // removing a key that was never stored succeeds.
        ok = !error;
        report("removing a key", error);
    } else {
        const QString label = u"Quillbay: %1 API key"_s.arg(service == u"deepl" ? u"DeepL"_s : service == u"libretranslate" ? u"LibreTranslate"_s : service);
        const QByteArray secret = key.toUtf8();
        ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), secret.constData(), nullptr, &error,
                                        "service", name.constData(), nullptr);
        report("storing a key", error);
    }
    // Kept in one place only: the file's copy goes once the keyring holds the key.
    if (ok && fallback_.read(service))
        fallback_.write(service, QString());
    return ok;
}
