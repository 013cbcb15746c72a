#include "capture/Clip.h"

#include <QCoreApplication>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The copy poll: 20 steps of 20 ms, then 30 ms for the application to finish writing.
constexpr auto pollStep = 20ms;
constexpr int pollLimit = 20;
constexpr auto settle = 30ms;
// The user may still hold Super from the hot key; a chord with it held copies nothing.
constexpr auto modifierStep = 20ms;
constexpr int modifierSteps = 25;
// Paste-back: restore once the target fetched the text and 500 ms passed, never later than 3 s.
constexpr auto pasteGrace = 500ms;
constexpr auto pasteDeadline = 3000ms;

// Window classes and process names, lower case (/proc/PID/comm keeps 15 characters).
// Terminals whose copy chord is Control+Shift+C.
const QSet<QString>& shiftTerminals()
{
    static const QSet<QString> names{
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("gnome-terminal-"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("sakura"), QStringLiteral("tilix"),
        QStringLiteral("terminator"), QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("konsole"), QStringLiteral("yakuake"), QStringLiteral("kitty"),
        QStringLiteral("alacritty"), QStringLiteral("qterminal"), QStringLiteral("wezterm"),
        QStringLiteral("wezterm-gui"), QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("st"),
        QStringLiteral("st-256color"), QStringLiteral("terminology"), QStringLiteral("guake"),
        QStringLiteral("tilda"), QStringLiteral("foot"), QStringLiteral("footclient"),
        QStringLiteral("roxterm"), QStringLiteral("deepin-terminal"), QStringLiteral("kgx"),
        QStringLiteral("ptyxis"), QStringLiteral("cool-retro-term")};
    return names;
}

// Terminals with no copy chord, or one we do not know (some keep their pseudo-terminals in a
// helper process: only the name tells).
const QSet<QString>& otherTerminals()
{
    static const QSet<QString> names{
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
        QStringLiteral("rxvt"), QStringLiteral("urxvt-unicode"), QStringLiteral("rxvt-unicode"),
        QStringLiteral("urxvtd"), QStringLiteral("aterm"), QStringLiteral("eterm"),
        QStringLiteral("mrxvt"), QStringLiteral("mlterm"), QStringLiteral("stterm"),
        QStringLiteral("lilyterm"), QStringLiteral("termite"), QStringLiteral("contour"),
        QStringLiteral("ghostty"), QStringLiteral("rio"), QStringLiteral("hyper"),
        QStringLiteral("tabby"), QStringLiteral("warp"), QStringLiteral("waveterm")};
    return names;
}

// Formats only a copy of files carries (GNOME's and KDE's file managers, every drag of files).
const QSet<QString>& fileFormats()
{
    static const QSet<QString> names{QStringLiteral("text/uri-list"), QStringLiteral("x-special/gnome-copied-files"),
                                     QStringLiteral("application/x-kde-cutselection"),
                                     QStringLiteral("x-special/mate-copied-files"),
                                     QStringLiteral("x-special/nautilus-clipboard")};
    return names;
}

bool named(const QString& name, const QSet<QString>& names)
{
    return !name.isEmpty() && names.contains(name.toLower());
}

}

QCoro::Task<std::optional<Clip::Saved>> Clip::Saved::take(Pasteboard& pasteboard)
{
    auto items = co_await pasteboard.readAll();
    if (!items)
        co_return std::nullopt;
    co_return Saved{*items};
}

void Clip::Saved::restore(Pasteboard& pasteboard) const
{
    pasteboard.clear();
    QList<Pasteboard::Item> marked;
    for (Pasteboard::Item item : items) {
        item.insert(transient, QByteArray());
        item.insert(managerHint, QByteArrayLiteral("secret"));
        marked.append(item);
    }
    if (!marked.isEmpty())
        pasteboard.write(marked);
}

bool Clip::isTerminal(const QString& identifier, const ProcessFacts& process, const std::optional<AXRole>& focusedRole)
{
    if (focusedRole == AXRole::terminal)
        return true;
    for (const QString& name : {identifier, process.name})
        if (named(name, shiftTerminals()) || named(name, otherTerminals()))
            return true;
    // An editor with a terminal panel holds one too; its text field is no terminal.
    return process.hostsTerminal && !(focusedRole && AX::isEditable(*focusedRole));
}

Clip::Chord Clip::terminalCopyChord(const QString& identifier, const ProcessFacts& process,
                                    const std::optional<AXRole>& focusedRole)
{
    for (const QString& name : {identifier, process.name}) {
        if (named(name, otherTerminals()))
            return Chord::none;
    }
    for (const QString& name : {identifier, process.name}) {
        if (named(name, shiftTerminals()))
            return Chord::controlShift;
    }
    // A terminal widget of unknown make: the VTE-based ones copy with Control+Shift+C.
    return focusedRole == AXRole::terminal ? Chord::controlShift : Chord::none;
}

bool Clip::isFileList(const QStringList& formats, const QString& text)
{
    for (const QString& f : formats)
        if (fileFormats().contains(f.toLower()))
            return true;
    // Nautilus offers the paths as plain text as well; so may a file manager with none of the above.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const bool path = line.startsWith(u'/') || line.startsWith(QLatin1String("~/"));
        const bool uri = line.startsWith(QLatin1String("file://"), Qt::CaseInsensitive);
        // A sentence that happens to start with a slash has spaces between words; a path rarely
        // has several, a URI none.
        if (!(uri && !line.contains(u' ')) && !(path && line.count(u' ') <= 2 && line.size() > 1))
            return false;
    }
    return true;
}

QString Clip::withoutObjects(QString text)
{
    text.remove(QChar(0xFFFC));
    return text.trimmed();
}

Clip::Clip(Pasteboard& pasteboard, KeySender& keys, Clock& clock, Workspace& workspace, AX& ax)
    : pasteboard_(pasteboard), keys_(keys), clock_(clock), workspace_(workspace), ax_(ax)
{
}

Clip::Target Clip::target(For use)
{
    const auto front = workspace_.frontmost();
    // No window in front, or our own: a chord would land nowhere or in ourselves.
    if (!front || front->pid == qint32(QCoreApplication::applicationPid()))
        return {};
    const auto role = ax_.focusedRole(front->pid);
    if (role == AXRole::secureTextField)
        return {Chord::none, true};
    const ProcessFacts process = workspace_.process(front->pid);
    if (!isTerminal(front->identifier, process, role))
        return {Chord::control, false};
    // A paste chord there would type into the user's shell.
    if (use == For::paste)
        return {};
    // Konsole passes its copy chord on as ^C when nothing is selected: a chord only for a
    // selection its accessible text reports. (One held in PRIMARY is read without any chord.)
    if (!role)
        return {};
    const std::optional<AXRange> selected = ax_.focusedSelection(front->pid);
    if (!selected || selected->length <= 0)
        return {};
    return {terminalCopyChord(front->identifier, process, role), false};
}

std::optional<Clip::Place> Clip::place(qint32 pid)
{
    const auto window = workspace_.frontWindow();
    if (!window || window->pid != pid || pid == qint32(QCoreApplication::applicationPid()))
        return std::nullopt;
    return Place{*window, ax_.focused(pid)};
}

bool Clip::stillAt(const Place& was)
{
    const auto now = place(was.window.pid);
    // The frame may move; the window and its focused element may not. An application may also
    // come to report the container of that element as focused (LibreOffice names the document's
    // panel a moment after it named the paragraph): the keyboard is still there.
    if (!now || now->window.id != was.window.id)
        return false;
    AXElement at = was.element;
    for (int up = 0; up < 32 && at; ++up) {
        if (ax_.same(now->element, at))
            return true;
        at = ax_.parent(at);
    }
    return false;
}

std::function<bool()> Clip::stillThere(qint32 pid)
{
    return [this, at = place(pid)] { return at && stillAt(*at); };
}

void Clip::pauseManagers()
{
    pasteboard_.pauseManagers();
}

QCoro::Task<void> Clip::waitForModifiers()
{
    for (int i = 0; i < modifierSteps && keys_.modifiersDown(); ++i)
        co_await clock_.sleep(modifierStep);
    if (keys_.modifiersDown())
        keys_.releaseModifiers();
}

QCoro::Task<void> Clip::press(KeySender::Key key, Chord chord)
{
    if (chord == Chord::none)
        co_return;
    co_await waitForModifiers();
    keys_.press(key, chord == Chord::controlShift);
}

QCoro::Task<std::optional<QString>> Clip::copySelection()
{
    const Target where = target(For::copy);
    if (where.secure)
        co_return std::nullopt;
    // PRIMARY needs no key press and leaves the clipboard alone.
    if (const auto primary = pasteboard_.activeSelection()) {
        const QString trimmed = withoutObjects(*primary);
        // A password field's mask is no text of the user's, and no other way would find better.
        if (AX::masked(trimmed))
            co_return std::nullopt;
        if (!trimmed.isEmpty())
            co_return trimmed;
    }
    if (where.chord == Chord::none)
        co_return std::nullopt;

    pauseManagers();
    const auto saved = co_await Saved::take(pasteboard_);
    if (!saved || pasteboard_.holdsSecret())
        co_return std::nullopt;
    const quint64 before = pasteboard_.changeCount();
    co_await press(KeySender::Key::C, where.chord);

    for (int counter = 0;; ++counter) {
        co_await clock_.sleep(pollStep);
        if (counter == pollLimit - 1 || pasteboard_.changeCount() != before)
            break;
    }
    if (pasteboard_.changeCount() == before)
        co_return std::nullopt;
    co_await clock_.sleep(settle);
    const std::optional<QString> copied = co_await pasteboard_.readText();
    // A password manager's copy is neither read nor sent nor shown: asked first, alone.
    if (pasteboard_.holdsSecret()) {
        saved->restore(pasteboard_);
        co_return std::nullopt;
    }
    // What it copied came under these names: a file manager's copy says it holds files.
    const QStringList formats = pasteboard_.readTextFormats();
    saved->restore(pasteboard_);
    if (!copied)
        co_return std::nullopt;
    // The application had no text selected: what it copied is the user's files, or a password's mask.
    if (isFileList(formats, *copied) || AX::masked(*copied))
        co_return QString();
    co_return withoutObjects(*copied);
}

QCoro::Task<bool> Clip::paste(QString text, std::function<bool()> stillThere)
{
    if (stillThere && !stillThere())
        co_return false;
    const Target where = target(For::paste);
    if (where.chord == Chord::none)
        co_return false;
    pauseManagers();
    const auto saved = co_await Saved::take(pasteboard_);
    if (!saved)
        co_return false;

    pasteboard_.clear();
    // Shared with the pasteboard: the target may ask after this run has ended.
    struct Fetch {
        bool done = false;
        Clock::TimePoint at;
    };
    const auto fetch = std::make_shared<Fetch>();
    const bool offeredOk = pasteboard_.offer(text, {{transient, QByteArray()}, {managerHint, QByteArrayLiteral("secret")}},
                                            [fetch, c = &clock_] {
                                                if (!fetch->done)
                                                    *fetch = {true, c->now()};
                                            });
    if (!offeredOk) {
        // Ctrl+V now would paste the old content; put the user's clipboard back instead.
        saved->restore(pasteboard_);
        co_return false;
    }
    const quint64 offered = pasteboard_.changeCount();
    const Clock::TimePoint start = clock_.now();
    co_await waitForModifiers();
    // The user may have moved on while the modifiers came up.
    const bool there = !stillThere || stillThere();
    if (there)
        keys_.press(KeySender::Key::V, where.chord == Chord::controlShift);
    else
        *fetch = {true, clock_.now() - pasteGrace}; // nothing will fetch it: restore at once

    // A fixed delay alone lets a slow application paste the user's old clipboard.
    while (!fetch->done && clock_.now() - start < pasteDeadline)
        co_await clock_.sleep(pollStep);
    const Clock::TimePoint restoreAt = fetch->done ? std::min(fetch->at + pasteGrace, start + pasteDeadline)
                                                   : start + pasteDeadline;
    while (clock_.now() < restoreAt)
        co_await clock_.sleep(std::chrono::duration_cast<Clock::Ms>(restoreAt - clock_.now()));
    // The user copied something meanwhile: that stays.
    if (pasteboard_.changeCount() == offered)
        saved->restore(pasteboard_);
    co_return there;
}
