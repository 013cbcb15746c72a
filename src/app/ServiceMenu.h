#pragma once

#include <QString>
#include <functional>
#include <optional>

class Defaults;
class KeyStore;
class Lang;
class QMenu;

// Asks the user for a text (an address, a key): the text given, or absent when cancelled.
// `secret` hides what is typed.
using ServiceMenuAsk = std::function<std::optional<QString>(const QString& title, const QString& label, const QString& current, bool secret)>;

// The tray's "Translation Service" submenu, in the interface language: the service in use in
// its title; the free public endpoints, a LibreTranslate server (its address and optional key
// asked for) and DeepL (its key asked for), one of them checked; and where the keys are kept.
// Choosing writes the setting "service" (and "libretranslateUrl"), and the key to `keys`; a
// cancelled question changes nothing. `ask` defaults to a dialog.
QMenu* addServiceMenu(QMenu* parent, Defaults& defaults, const Lang& lang, KeyStore* keys, ServiceMenuAsk ask = {});
