// The tray's "Translation Service" submenu: what it shows, in both languages, and what choosing
// writes, with the questions answered by the test.
#include "app/ServiceMenu.h"
#include "base/Lang.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "platform/KeyStore.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <deque>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Keys final : KeyStore {
    std::optional<QString> read(const QString& service) override
    {
        const auto it = kept.find(service);
        return it == kept.end() || it->second.isEmpty() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool write(const QString& service, const QString& key) override
    {
        kept[service] = key;
        return true;
    }
    bool inKeyring() const override { return keyring; }
    std::map<QString, QString> kept;
    bool keyring = true;
};

struct ServiceMenuTest : ::testing::Test {
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    Lang lang{defaults, env, log};
    Keys keys;
    std::deque<std::optional<QString>> answers; // to the questions, in order
    QStringList questions;
    QMenu parent;

    QMenu* build()
    {
        parent.clear();
        qDeleteAll(parent.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
        return addServiceMenu(&parent, defaults, lang, &keys, [this](const QString&, const QString& label, const QString&, bool secret) {
            questions << label + (secret ? u" (hidden)"_s : QString());
            std::optional<QString> a = answers.empty() ? std::nullopt : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return a;
        });
    }
    QStringList items(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? u"—"_s : a->text() + (a->isChecked() ? u" ✓"_s : QString()));
        return out;
    }
    QAction* item(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions()) {
            if (a->text() == text)
                return a;
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
};

TEST_F(ServiceMenuTest, ShowsTheServiceInUseInBothLanguages)
{
    QMenu* menu = build();
    EXPECT_EQ(menu->title(), u"Translation Service: Public, free"_s);
    EXPECT_EQ(items(menu), (QStringList{u"Public, free ✓"_s, u"LibreTranslate Server…"_s, u"DeepL…"_s, u"—"_s, u"Keys are kept in the keyring"_s}));
    defaults.setString(u"service"_s, u"deepl"_s);
    keys.keyring = false;
    env.variables[u"QUILLBAY_LANG"_s] = u"ru"_s;
    menu = build();
    EXPECT_EQ(menu->title(), u"Сервис перевода: DeepL"_s);
    EXPECT_EQ(items(menu), (QStringList{u"Общедоступный, бесплатно"_s, u"Сервер LibreTranslate…"_s, u"DeepL… ✓"_s, u"—"_s,
                                        u"Связки ключей нет: ключи — в файле, доступном только вам"_s}));
    // A value that names no service is shown as it is, and nothing is checked.
    defaults.setString(u"service"_s, u"bing"_s);
    env.variables.remove(u"QUILLBAY_LANG"_s);
    menu = build();
    EXPECT_EQ(menu->title(), u"Translation Service: bing"_s);
    EXPECT_FALSE(items(menu).join(u' ').contains(u"✓"_s));
}

TEST_F(ServiceMenuTest, ChoosingWritesTheSettingAndTheKey)
{
    struct Row {
        const char* name;
        const char* item;
        std::deque<std::optional<QString>> answers;
        QString service;       // the setting afterwards
        QString url;           // libretranslateUrl afterwards
        std::map<QString, QString> kept;
    };
    const Row rows[] = {
        {"LibreTranslate with a key", "LibreTranslate Server…", {u"http://localhost:5000"_s, u"lt-key"_s}, u"libretranslate"_s, u"http://localhost:5000"_s, {{u"libretranslate"_s, u"lt-key"_s}}},
        {"LibreTranslate without a key", "LibreTranslate Server…", {u"http://lt.lan:5000"_s, u""_s}, u"libretranslate"_s, u"http://lt.lan:5000"_s, {}},
        {"LibreTranslate, address cancelled", "LibreTranslate Server…", {std::nullopt}, u""_s, u""_s, {}},
        {"LibreTranslate, key cancelled", "LibreTranslate Server…", {u"http://lt.lan:5000"_s, std::nullopt}, u""_s, u""_s, {}},
        {"DeepL with a key", "DeepL…", {u"k-123:fx"_s}, u"deepl"_s, u""_s, {{u"deepl"_s, u"k-123:fx"_s}}},
        {"DeepL, no key given", "DeepL…", {u""_s}, u""_s, u""_s, {}},
        {"DeepL cancelled", "DeepL…", {std::nullopt}, u""_s, u""_s, {}},
        {"back to the public endpoints", "Public, free", {}, u"public"_s, u""_s, {}},
    };
    for (const Row& r : rows) {
        defaults.setString(u"service"_s, QString());
        defaults.setString(u"libretranslateUrl"_s, QString());
        keys.kept.clear();
        answers = r.answers;
        questions.clear();
        QMenu* menu = build();
        item(menu, QString::fromUtf8(r.item))->trigger();
        EXPECT_EQ(defaults.string(u"service"_s).value_or(QString()), r.service) << r.name;
        EXPECT_EQ(defaults.string(u"libretranslateUrl"_s).value_or(QString()), r.url) << r.name;
        EXPECT_EQ(keys.kept, r.kept) << r.name;
        // Keys are asked for hidden, and never land in the settings.
        for (const QString& q : questions) {
            if (q.contains(u"key"_s, Qt::CaseInsensitive))
                EXPECT_TRUE(q.endsWith(u"(hidden)"_s)) << r.name;
        }
        for (const auto& [service, key] : r.kept) {
            for (const char* setting : {"service", "libretranslateUrl", "deeplHost"})
                EXPECT_FALSE(defaults.string(QString::fromLatin1(setting)).value_or(QString()).contains(key)) << r.name;
        }
    }
}

} // namespace
