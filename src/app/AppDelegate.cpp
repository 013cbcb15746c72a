#include "app/AppDelegate.h"

#include "app/HotKey.h"
#include "app/HotKeySetting.h"
#include "app/HotKeyWindow.h"
#include "app/ServiceMenu.h"
#include "base/Graphemes.h"
#include "base/L.h"
#include "base/Lang.h"
#include "base/Log.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/LoginItem.h"
#include "platform/OffThread.h"
#include "platform/StatusItem.h"
#include "translate/GlossaryFile.h"
#include "translate/Translator.h"

#include <QAction>
#include <QCursor>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QShortcut>

using namespace std::chrono_literals;

namespace {
// "My Dictionary…" gives up on a data folder that does not answer by then.
constexpr auto dictionaryDeadline = 2000ms;
}

// The resources of a static library are registered by hand.
static void registerIcons()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// Card messages: icon and seconds on screen.
struct Message {
    const char* icon;
    double seconds;
};
constexpr Message kNoAccess{"lock.shield", 4.0};
constexpr Message kNothingSelected{"text.cursor", 1.8};
constexpr Message kBlocked{"hourglass", 3.5};
constexpr Message kOffline{"wifi.exclamationmark", 2.5};
constexpr Message kFailed{"exclamationmark.triangle", 2.5};

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The shortest form that reads back exactly, always with a fraction: 3.0, 0.15, 1440.0.
QString numberText(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
        s += QStringLiteral(".0");
    return s;
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(numberText(r.x()), numberText(r.y()), numberText(r.width()), numberText(r.height()));
}

// Some applications report text extents relative to their own window (Konsole: 0, 0, 880, 17),
// which would put the card at the screen's corner: a rectangle outside the front window is
// no position at all.
void trustRect(Selection& sel, const Workspace& workspace, qint32 pid)
{
    if (!sel.rect)
        return;
    const auto front = workspace.frontWindow();
    if (!front || front->pid != pid || !front->frame)
        return;
    constexpr double slack = 4;
    if (!front->frame->adjusted(-slack, -slack, slack, slack).contains(*sel.rect))
        sel.rect.reset();
}

// What stops every read when the accessibility bus (AT-SPI) cannot be reached, and what turns it
// on: the desktop's assistive-technology switch, or the bus itself where it is not installed.
QString noAccessText(const Lang& lang)
{
    return L(lang,
             QStringLiteral("Не удалось связаться с шиной специальных возможностей (AT-SPI) — включите их в настройках "
                            "рабочего стола или установите at-spi2-core, затем войдите в сеанс заново"),
             QStringLiteral("Can't reach the desktop's accessibility bus (AT-SPI) — turn accessibility on in your "
                            "desktop's settings or install at-spi2-core, then log in again"));
}

QString identifierOr(const std::optional<RunningApp>& app)
{
    return app && !app->identifier.isEmpty() ? app->identifier : QStringLiteral("-");
}

} // namespace

AppDelegate::AppDelegate(AppServices services, QObject* parent)
    : QObject(parent)
    , s_(std::move(services))
    , chord_(HotKeySetting::fallback())
{
    registerIcons();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::start()
{
    // A template: the status item draws its shape in the panel's colour. By its theme name where
    // it is installed, so that a tray host can recolour the symbolic icon itself.
    QIcon icon = QIcon::fromTheme(QStringLiteral("quillbay-symbolic"), QIcon(QStringLiteral(":/quillbay/quillbay-symbolic.svg")));
    icon.setIsMask(true);
    s_.status.setIcon(icon, QStringLiteral("Quillbay"));
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(menu_.get()); });
    s_.status.setMenu(menu_.get());
    // Qt matches the shortcuts of a popup menu's actions only through a menu bar, which a tray
    // menu lacks: the open menu takes Ctrl+Q itself. The Quit item shows it.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), menu_.get());
    connect(quitKey, &QShortcut::activated, this, [exit = s_.exit] { exit(0); });

    chord_ = HotKeySetting::read(s_.defaults);
    hotKey_ = grab(chord_);
    // Said once: on stderr, in the desktop's notifications, and in the menu's header until changed.
    if (!hotKey_->registered()) {
        qWarning("quillbay: %s is taken by another program; choose another key in the menu",
                 qPrintable(HotKeySetting::text(chord_)));
        if (s_.notify)
            s_.notify(takenText(), L(s_.lang, QStringLiteral("Выберите другую клавишу в меню Quillbay: «Клавиша…»"),
                                     QStringLiteral("Choose another key in Quillbay's menu: Hot Key…")));
    }

    // Without any tray the menu is nowhere to be seen: show it once, where the pointer is.
    if (!s_.status.hostPresent() && !s_.env.value(QStringLiteral("QUILLBAY_AUTOTEST")))
        openMenuAtPointer();

    activation_ = s_.workspace.observeActivation([this](std::optional<RunningApp> app) {
        if (app)
            s_.reader.wakeWebAccessibility(*app);
        s_.overlay.hide();
    });

    if (const auto front = s_.workspace.frontmost())
        s_.reader.wakeWebAccessibility(*front);

    if (const auto target = s_.env.value(QStringLiteral("QUILLBAY_AUTOTEST"))) {
        autotest(*target);
        return;
    }
    if (!s_.reader.trusted())
        s_.reader.askTrust();
}

QString AppDelegate::hotKeyText() const
{
    return HotKeySetting::text(chord_);
}

QString AppDelegate::takenText() const
{
    const QString key = hotKeyText();
    return L(s_.lang, key + QStringLiteral(" занята другой программой"), key + QStringLiteral(" is taken by another program"));
}

std::unique_ptr<HotKey> AppDelegate::grab(KeyChord chord)
{
    QPointer<AppDelegate> weak(this);
    return std::make_unique<HotKey>(s_.hotKeys, 1, chord, [weak] {
        if (weak)
            weak->trigger();
    });
}

bool AppDelegate::hotKeyRegistered() const
{
    return hotKey_ && hotKey_->registered();
}

bool AppDelegate::setHotKey(KeyChord chord)
{
    if (chord == chord_ && hotKeyRegistered())
        return true; // ours already: grabbing it again and dropping the old grab would lose it
    std::unique_ptr<HotKey> next = grab(chord);
    if (!next->registered())
        return false; // the old grab, if any, stays ours; the action under the id is the same

    hotKey_ = std::move(next);
    chord_ = chord;
    s_.defaults.setString(HotKeySetting::key, HotKeySetting::text(chord));
    return true;
}

void AppDelegate::openMenuAtPointer()
{
    if (menu_)
        menu_->popup(QCursor::pos());
}

void AppDelegate::openHotKeyWindow()
{
    if (!hotKeyWindow_) {
        hotKeyWindow_ = std::make_unique<HotKeyWindow>(s_.lang);
        hotKeyWindow_->tryChord = [this](KeyChord c) { return setHotKey(c); };
    }
    hotKeyWindow_->open(chord_);
}

// ---------------------------------------------------------------------------------------------
// The request pipeline

void AppDelegate::trigger()
{
    if (s_.overlay.isShown()) {
        s_.overlay.hide();
        return;
    }
    if (!s_.reader.trusted()) {
        s_.reader.askTrust();
        // Enabling the accessibility bus takes effect at once.
        if (!s_.reader.trusted()) {
            s_.overlay.showMessage(noAccessText(s_.lang),
                                   QLatin1String(kNoAccess.icon), kNoAccess.seconds);
            return;
        }
    }
    const auto front = s_.workspace.frontmost();
    if (!front)
        return;
    s_.reader.wakeWebAccessibility(*front);
    run(*front);
}

void AppDelegate::run(const RunningApp& app)
{
    const qint64 my = ++generation_;
    runTask(QPointer<AppDelegate>(this), app, my);
}

QCoro::Task<> AppDelegate::runTask(QPointer<AppDelegate> self, RunningApp app, qint64 my)
{
    const qint32 pid = app.pid;
    QCoro::Task<std::optional<Selection>> reading = self->s_.reader.read(pid);
    std::optional<Selection> sel = co_await std::move(reading);
    if (!self)
        co_return;
    std::function<bool()> stillThere;
    if (sel) {
        trustRect(*sel, self->s_.workspace, pid);
        // Only a selection that may be replaced needs to know where it was.
        if (sel->editable)
            stillThere = self->s_.clipboard.stillThere(pid);
    }
    if (!sel && !self->s_.reader.fallbackRefused()) {
        QCoro::Task<std::optional<QString>> copying = self->s_.clipboard.copySelection();
        const std::optional<QString> copied = co_await std::move(copying);
        if (!self)
            co_return;
        if (copied && !copied->isEmpty())
            sel = Selection{*copied, std::nullopt, false, std::nullopt};
    }
    if (my != self->generation_)
        co_return;
    AppServices& s = self->s_;
    if (!sel) {
        const QString key = self->hotKeyText();
        s.overlay.showMessage(L(s.lang, QStringLiteral("Выделите текст и нажмите ") + key, QStringLiteral("Select some text and press ") + key),
                              QLatin1String(kNothingSelected.icon), kNothingSelected.seconds);
        co_return;
    }

    // The translation starts first: its thread writes the request while this one shows the card.
    QCoro::Task<TranslateOutcome> translating = s.translator.translate(sel->text);
    s.overlay.showLoading(*sel);
    s.log.write(QStringLiteral("%1 app=%2 editable=%3 rect=%4")
                    .arg(self->hotKeyText(), identifierOr(app), boolText(sel->editable), boolText(sel->rect.has_value())));
    const TranslateOutcome outcome = co_await std::move(translating);
    if (!self || my != self->generation_)
        co_return;

    if (const auto* failure = std::get_if<TranslateFailure>(&outcome)) {
        self->showFailure(*failure);
        co_return;
    }
    const Translation& t = std::get<Translation>(outcome);
    // Replacing what was not read or not sent whole, or where the keyboard no longer is, would
    // delete the user's text or write into another window.
    const bool ownText = sel->editable && Lang::base(t.source) == Lang::base(s.lang.native()) && t.target == s.lang.second();
    const bool replace = ownText && sel->wholeSelection && Graphemes::count(sel->text) <= Translator::maxChars
        && (!stillThere || stillThere());
    s.log.write(QStringLiteral("translated %1→%2 replace=%3").arg(t.source, t.target, boolText(replace)));
    if (replace) {
        s.overlay.hideNow();
        QCoro::Task<bool> pasting = s.clipboard.paste(t.text, stillThere);
        const bool pasted = co_await std::move(pasting);
        if (pasted || !self || my != self->generation_)
            co_return;
    }
    if (ownText && !s.overlay.isShown()) {
        // Moving the keyboard elsewhere dismissed the card; the translation would be lost. The
        // selection may be covered now: the card hangs from the top instead.
        Selection away = *sel;
        away.rect.reset();
        s.overlay.showLoading(away);
    }
    s.overlay.showResult(t);
}

void AppDelegate::showFailure(const TranslateFailure& failure)
{
    s_.log.write(QStringLiteral("translate failed: ") + (failure.error ? toString(*failure.error) : failure.description));
    const TranslateError error = failure.error.value_or(TranslateError::badResponse);
    switch (error) {
    case TranslateError::blocked:
        s_.overlay.showMessage(L(s_.lang, QStringLiteral("Google временно ограничил запросы с этой сети — попробуйте через пару минут"),
                                 QStringLiteral("Google is limiting requests from this network — try again in a few minutes")),
                               QLatin1String(kBlocked.icon), kBlocked.seconds);
        return;
    case TranslateError::offline:
        s_.overlay.showMessage(L(s_.lang, QStringLiteral("Нет связи с Google Translate — проверьте интернет"),
                                 QStringLiteral("Can't reach Google Translate — check your connection")),
                               QLatin1String(kOffline.icon), kOffline.seconds);
        return;
    case TranslateError::badResponse:
    case TranslateError::empty:
        break;
    }
    s_.overlay.showMessage(L(s_.lang, QStringLiteral("Не получилось перевести — попробуйте ещё раз"),
                             QStringLiteral("Couldn't translate — please try again")),
                           QLatin1String(kFailed.icon), kFailed.seconds);
}

// ---------------------------------------------------------------------------------------------
// The status menu

void AppDelegate::menuNeedsUpdate(QMenu* menu)
{
    // clear() deletes the actions but not the submenus made for them.
    qDeleteAll(menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
    menu->clear();

    const QString key = hotKeyText();
    menu->addAction(hotKeyRegistered()
                        ? L(s_.lang, QStringLiteral("Выделите текст и нажмите ") + key, QStringLiteral("Select text and press ") + key)
                        : takenText() + L(s_.lang, QStringLiteral(" — выберите другую"), QStringLiteral(" — choose another")))
        ->setEnabled(false);
    menu->addSeparator();
    languageMenu(menu, L(s_.lang, QStringLiteral("Переводить на"), QStringLiteral("Translate into")), s_.lang.native(), &AppDelegate::setNative);
    languageMenu(menu, L(s_.lang, QStringLiteral("Свой текст — на"), QStringLiteral("My own text into")), s_.lang.second(), &AppDelegate::setSecond);
    addAction(menu, L(s_.lang, QStringLiteral("Мой словарь названий…"), QStringLiteral("My Dictionary…")), &AppDelegate::openDictionary);
    addServiceMenu(menu, s_.defaults, s_.lang, s_.translator.keys());
    menu->addSeparator();
    addAction(menu, L(s_.lang, QStringLiteral("Клавиша: "), QStringLiteral("Hot Key: ")) + key + QStringLiteral("…"),
              &AppDelegate::openHotKeyWindow);
    if (!s_.reader.trusted())
        addAction(menu, L(s_.lang, QStringLiteral("Разрешить Универсальный доступ…"), QStringLiteral("Allow Accessibility…")), &AppDelegate::openAccessibility);
    QAction* login = addAction(menu, L(s_.lang, QStringLiteral("Запускать при входе"), QStringLiteral("Launch at Login")), &AppDelegate::toggleLogin);
    login->setCheckable(true);
    login->setChecked(s_.login.enabled());
    menu->addSeparator();
    QAction* quit = menu->addAction(L(s_.lang, QStringLiteral("Выйти"), QStringLiteral("Quit Quillbay")));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto exit = s_.exit;
    connect(quit, &QAction::triggered, this, [exit] { exit(0); });
}

QAction* AppDelegate::addAction(QMenu* menu, const QString& title, void (AppDelegate::*action)())
{
    QAction* item = menu->addAction(title);
    connect(item, &QAction::triggered, this, action);
    return item;
}

QAction* AppDelegate::languageMenu(QMenu* parent, const QString& title, const QString& current, LanguageAction action)
{
    auto* sub = new QMenu(title + QStringLiteral(": ") + Lang::name(current), parent);
    // One of many: radio items. Exclusive still allows none checked, for a code off the list.
    auto* group = new QActionGroup(sub);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const Lang::Language& language : Lang::all()) {
        QAction* item = sub->addAction(language.name);
        group->addAction(item);
        item->setData(language.code);
        item->setCheckable(true);
        item->setChecked(language.code == current);
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    }
    return parent->addMenu(sub);
}

void AppDelegate::setNative(QAction* item)
{
    if (!item || item->data().metaType().id() != QMetaType::QString)
        return;
    const QString code = item->data().toString();
    if (code == s_.lang.second())
        s_.lang.setSecond(s_.lang.native());
    s_.lang.setNative(code);
}

void AppDelegate::setSecond(QAction* item)
{
    if (!item || item->data().metaType().id() != QMetaType::QString)
        return;
    const QString code = item->data().toString();
    if (code == s_.lang.native())
        s_.lang.setNative(s_.lang.second());
    s_.lang.setSecond(code);
}

void AppDelegate::openDictionary()
{
    // The data folder may be on a network home that stops answering: the file is made ready on a
    // thread of its own, and the editor opened only when that is done in time.
    UserDictionary* dictionary = &s_.dictionary;
    runOffThread<std::pair<QString, GlossaryFile::Editable>>(
        this,
        [dictionary] {
            const QString path = dictionary->file();
            return std::pair{path, GlossaryFile::prepareForEditing(path, dictionary->templateText())};
        },
        dictionaryDeadline,
        [this](std::optional<std::pair<QString, GlossaryFile::Editable>> done) {
            if (!done) {
                s_.log.write(QStringLiteral("dictionary not opened: its folder did not answer within %1 s")
                                 .arg(std::chrono::duration<double>(dictionaryDeadline).count()));
                return;
            }
            const auto& [path, editable] = *done;
            // A dangling link, a FIFO or a folder there is not the user's dictionary, and an editor
            // saving to it could write anywhere.
            if (editable == GlossaryFile::Editable::foreign) {
                s_.log.write(QStringLiteral("dictionary not opened: %1 is not a regular file").arg(path));
                return;
            }
            // A file that could not be created is still opened: the editor then says why.
            s_.workspace.open(QUrl::fromLocalFile(path));
        });
}

void AppDelegate::openAccessibility()
{
    s_.reader.askTrust();
    s_.workspace.openAccessibilitySettings();
}

void AppDelegate::toggleLogin()
{
    if (!s_.login.setEnabled(!s_.login.enabled()))
        s_.workspace.beep();
}

// ---------------------------------------------------------------------------------------------
// The self-test

void AppDelegate::autotest(const QString& identifier)
{
    const QList<RunningApp> apps = s_.workspace.running(identifier);
    if (apps.isEmpty()) {
        s_.print(QStringLiteral("AUTOTEST нет приложения ") + identifier);
        s_.exit(1);
        return;
    }
    const RunningApp target = apps.first();
    const QString before = identifierOr(s_.workspace.frontmost());

    run(target);

    QPointer<AppDelegate> weak(this);
    static constexpr std::pair<Clock::Ms, const char*> probes[] = {{150ms, "0.15"}, {1500ms, "1.5"}, {3000ms, "3.0"}};
    for (const auto& probe : probes) {
        s_.clock.schedule(probe.first, [weak, t = probe.second] {
            if (!weak)
                return;
            const Overlay& o = weak->s_.overlay;
            const QString line = QStringLiteral("AUTOTEST t=%1 shown=%2 frame=%3 phase=%4")
                                     .arg(QLatin1String(t), boolText(o.isShown()), rectText(o.panelFrame()), o.phaseText());
            weak->s_.print(Graphemes::prefix(line, 400));
        });
    }
    s_.clock.schedule(3400ms, [weak, before] {
        if (!weak)
            return;
        AppServices& s = weak->s_;
        s.overlay.hide();
        s.print(QStringLiteral("AUTOTEST front before=%1 after=%2").arg(before, identifierOr(s.workspace.frontmost())));
        s.clock.schedule(400ms, [weak] {
            if (weak)
                weak->s_.exit(0);
        });
    });
}
