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

// WM_CLASS values, lower case.
const QSet<QString>& noChordTerminals()
{
    static const QSet<QString> names{QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
                                     QStringLiteral("rxvt"), QStringLiteral("urxvt-unicode"), QStringLiteral("aterm"),
                                     QStringLiteral("eterm")};
    return names;
}

const QSet<QString>& shiftTerminals()
{
    static const QSet<QString> names{
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("sakura"), QStringLiteral("tilix"), QStringLiteral("terminator"),
        QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"), QStringLiteral("konsole"),
        QStringLiteral("kitty"), QStringLiteral("alacritty"), QStringLiteral("qterminal"),
        QStringLiteral("wezterm"), QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("st"),
        QStringLiteral("st-256color"), QStringLiteral("terminology"), QStringLiteral("guake"),
        QStringLiteral("tilda"), QStringLiteral("foot"), QStringLiteral("roxterm"),
        QStringLiteral("deepin-terminal"), QStringLiteral("kgx"), QStringLiteral("ptyxis")};
    return names;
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

Clip::Chord Clip::chordFor(const QString& identifier, const std::optional<QString>& focusedRole)
{
    const QString name = identifier.toLower();
    if (noChordTerminals().contains(name))
        return Chord::none;
    if (shiftTerminals().contains(name) || focusedRole == QStringLiteral("AXTerminal"))
        return Chord::controlShift;
    return Chord::control;
}

Clip::Clip(Pasteboard& pasteboard, KeySender& keys, Clock& clock, Workspace& workspace, AX& ax)
    : pasteboard(pasteboard), keys(keys), clock(clock), workspace(workspace), ax(ax)
{
}

Clip::Target Clip::target()
{
    const auto front = workspace.frontmost();
    // No window in front, or our own: a chord would land nowhere or in ourselves.
    if (!front || front->pid == qint32(QCoreApplication::applicationPid()))
        return {};
    const auto role = ax.focusedRole(front->pid);
    if (role == AX::secureRole)
        return {Chord::none, true};
    return {chordFor(front->identifier, role), false};
}

void Clip::pauseManagers()
{
    pasteboard.pauseManagers();
}

QCoro::Task<void> Clip::press(KeySender::Key key, Chord chord)
{
    if (chord == Chord::none)
        co_return;
    for (int i = 0; i < modifierSteps && keys.modifiersDown(); ++i)
        co_await clock.sleep(modifierStep);
    if (keys.modifiersDown())
        keys.releaseModifiers();
    keys.press(key, chord == Chord::controlShift);
}

QCoro::Task<std::optional<QString>> Clip::copySelection()
{
    const Target where = target();
    if (where.secure)
        co_return std::nullopt;
    // PRIMARY needs no key press and leaves the clipboard alone.
    if (const auto primary = pasteboard.activeSelection()) {
        const QString trimmed = primary->trimmed();
        if (!trimmed.isEmpty())
            co_return trimmed;
    }
    if (where.chord == Chord::none)
        co_return std::nullopt;

    pauseManagers();
    const auto saved = co_await Saved::take(pasteboard);
    if (!saved || pasteboard.holdsSecret())
        co_return std::nullopt;
    const quint64 before = pasteboard.changeCount();
    co_await press(KeySender::Key::C, where.chord);

    for (int counter = 0;; ++counter) {
        co_await clock.sleep(pollStep);
        if (counter == pollLimit - 1 || pasteboard.changeCount() != before)
            break;
    }
    if (pasteboard.changeCount() == before)
        co_return std::nullopt;
    co_await clock.sleep(settle);
    const std::optional<QString> copied = co_await pasteboard.readText();
    saved->restore(pasteboard);
    if (!copied)
        co_return std::nullopt;
    co_return copied->trimmed();
}

QCoro::Task<void> Clip::paste(QString text)
{
    const Target where = target();
    if (where.chord == Chord::none)
        co_return;
    pauseManagers();
    const auto saved = co_await Saved::take(pasteboard);
    if (!saved)
        co_return;

    pasteboard.clear();
    // Shared with the pasteboard: the target may ask after this run has ended.
    struct Fetch {
        bool done = false;
        Clock::TimePoint at;
    };
    const auto fetch = std::make_shared<Fetch>();
    const bool offeredOk = pasteboard.offer(text, {{transient, QByteArray()}, {managerHint, QByteArrayLiteral("secret")}},
                                            [fetch, c = &clock] {
                                                if (!fetch->done)
                                                    *fetch = {true, c->now()};
                                            });
    if (!offeredOk) {
        // Ctrl+V now would paste the old content; put the user's clipboard back instead.
        saved->restore(pasteboard);
        co_return;
    }
    const quint64 offered = pasteboard.changeCount();
    const Clock::TimePoint start = clock.now();
    co_await press(KeySender::Key::V, where.chord);

    // A fixed delay alone lets a slow application paste the user's old clipboard.
    while (!fetch->done && clock.now() - start < pasteDeadline)
        co_await clock.sleep(pollStep);
    const Clock::TimePoint restoreAt = fetch->done ? std::min(fetch->at + pasteGrace, start + pasteDeadline)
                                                   : start + pasteDeadline;
    while (clock.now() < restoreAt)
        co_await clock.sleep(std::chrono::duration_cast<Clock::Ms>(restoreAt - clock.now()));
    // The user copied something meanwhile: that stays.
    if (pasteboard.changeCount() == offered)
        saved->restore(pasteboard);
}
