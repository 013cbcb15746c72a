/*
 * Builds a submenu from the stored service setting and turns each choice into writes to the
 * settings and the key store. The title and the initial check mark are worked out once, while the
 * menu is built; the handlers run later, on a click, and read the stored keys and address afresh.
 * A handler that needs input asks first, returns early on an unusable answer, and writes the
 * service setting last. The handlers hold references to the settings and the language and a plain
 * pointer to the key store, so these must outlive the submenu.
 */
#include "app/ServiceMenu.h"

#include "base/L.h"
#include "base/Lang.h"
#include "platform/Defaults.h"
#include "platform/KeyStore.h"
#include "translate/Translator.h"

#include <QActionGroup>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

using namespace Qt::Literals::StringLiterals;

namespace {

using Service = Translator::Service;

std::optional<QString> dialog(const QString& title, const QString& label, const QString& current, bool secret)
{
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, title, label, secret ? QLineEdit::Password : QLineEdit::Normal, current, &ok);
    // Cancel gives nullopt, while OK on a blank field gives an empty string; the handlers below
    // treat the two differently.
    return ok ? std::optional<QString>(text.trimmed()) : std::nullopt;
}

QString serviceName(const Lang& lang, Service s)
{
    switch (s) {
    case Service::libreTranslate:
        return u"LibreTranslate"_s;
    case Service::deepl:
        return u"DeepL"_s;
    case Service::publicEndpoints:
        break;
    }
    return L(lang, u"Общедоступный, бесплатно"_s, u"Public, free"_s);
}

} // namespace

QMenu* addServiceMenu(QMenu* parent, Defaults& defaults, const Lang& lang, KeyStore* keys, ServiceMenuAsk ask)
{
    if (!ask)
        ask = &dialog;
    const QString setting = QString::fromLatin1(Translator::serviceSetting);
    const std::optional<QString> value = defaults.string(setting);
    const std::optional<Service> current = Translator::serviceOf(value);
    // A stored value that maps to no service is shown as it stands, and then no item is checked,
    // since an empty optional equals no service.
    const QString inUse = current ? serviceName(lang, *current) : value.value_or(QString());
    auto* sub = new QMenu(L(lang, u"Сервис перевода"_s, u"Translation Service"_s) + u": "_s + inUse, parent);
    auto* group = new QActionGroup(sub);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const auto item = [&](Service s, const QString& title) {
        QAction* a = sub->addAction(title);
        group->addAction(a);
        a->setCheckable(true);
        // Checking from code emits toggled, not triggered, so building the menu writes no setting.
        a->setChecked(current == s);
        return a;
    };

    QObject::connect(item(Service::publicEndpoints, serviceName(lang, Service::publicEndpoints)), &QAction::triggered, sub,
                     [&defaults, setting] { defaults.setString(setting, Translator::settingValue(Service::publicEndpoints)); });

    QAction* libre = item(Service::libreTranslate, L(lang, u"Сервер LibreTranslate…"_s, u"LibreTranslate Server…"_s));
    // The handler uses `keys` without a null check; a disabled action cannot be clicked, which
    // keeps it from running without a store.
    libre->setEnabled(keys);
    QObject::connect(libre, &QAction::triggered, sub, [&defaults, &lang, keys, ask, setting] {
        const QString title = L(lang, u"Сервер LibreTranslate"_s, u"LibreTranslate Server"_s);
        const std::optional<QString> url =
            ask(title, L(lang, u"Адрес сервера (например, http://localhost:5000):"_s, u"The server's address (for example http://localhost:5000):"_s),
                defaults.string(u"libretranslateUrl"_s).value_or(u"http://localhost:5000"_s), false);
        if (!url || url->isEmpty())
            return;
        const std::optional<QString> key = ask(title, L(lang, u"Ключ API (если сервер его требует):"_s, u"API key (if the server requires one):"_s), QString(), true);
        if (!key)
            return;
        // An empty answer is written only over an entry already there; with none stored, the key
        // store is left alone.
        if (!key->isEmpty() || keys->read(u"libretranslate"_s))
            keys->write(u"libretranslate"_s, *key);
        defaults.setString(u"libretranslateUrl"_s, *url);
        defaults.setString(setting, Translator::settingValue(Service::libreTranslate));
    });

    QAction* deepl = item(Service::deepl, u"DeepL…"_s);
    deepl->setEnabled(keys);
    QObject::connect(deepl, &QAction::triggered, sub, [&defaults, &lang, keys, ask, setting] {
        // Read at the click, so a key stored since the menu was built counts.
        const bool kept = keys->read(u"deepl"_s).has_value();
        const std::optional<QString> key = ask(u"DeepL"_s,
                                               kept ? L(lang, u"Ключ API DeepL (пусто — оставить прежний):"_s, u"DeepL API key (empty keeps the one kept):"_s)
                                                    : L(lang, u"Ключ API DeepL:"_s, u"DeepL API key:"_s),
                                               QString(), true);
        // With a key kept, an empty answer goes on and just selects the service; with none, it
        // ends here like a cancel.
        if (!key || (key->isEmpty() && !kept))
            return;
        // If the new key cannot be stored, the service in use stays as it was.
        if (!key->isEmpty() && !keys->write(u"deepl"_s, *key))
            return;
        defaults.setString(setting, Translator::settingValue(Service::deepl));
    });

    sub->addSeparator();
    const QString where = !keys ? L(lang, u"Ключи негде хранить"_s, u"Keys cannot be kept"_s)
                        : keys->inKeyring() ? L(lang, u"Ключи хранятся в связке ключей"_s, u"Keys are kept in the keyring"_s)
                                            : L(lang, u"Связки ключей нет: ключи — в файле, доступном только вам"_s,
                                                u"No keyring: keys are kept in a file only you can read"_s);
    // A disabled action serves as a plain line of text; it stays outside the exclusive group.
    sub->addAction(where)->setEnabled(false);
    parent->addMenu(sub);
    return sub;
}
