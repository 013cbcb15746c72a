#include "platform/linux/SecretServiceKeys.h"

#include "platform/linux/Diagnostics.h"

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
    if (error) {
        qCDebug(lcSecrets) << what << "failed:" << g_quark_to_string(error->domain) << error->code << error->message;
        g_error_free(error);
    }
}

} // namespace

bool SecretServiceKeys::inKeyring() const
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

std::optional<QString> SecretServiceKeys::read(const QString& service)
{
    if (inKeyring()) {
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
    return fallback_.read(service);
}

bool SecretServiceKeys::write(const QString& service, const QString& key)
{
    if (!inKeyring())
        return fallback_.write(service, key);
    const QByteArray name = service.toUtf8();
    GError* error = nullptr;
    bool ok = false;
    if (key.isEmpty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "service", name.constData(), nullptr);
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
