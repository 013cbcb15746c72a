#pragma once

#include "capture/AX.h"
#include "capture/CopyFallback.h"
#include "platform/Clock.h"
#include "platform/KeySender.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Moves text between this program and the frontmost application through the clipboard and
// synthesized chords: copying a selection the accessibility reader could not see, and pasting a
// translation over the selection. The user's clipboard is always left as it was found: when it
// cannot be saved whole, no chord is sent at all. Main thread only; every wait is co_awaited.
class Clip final : public CopyFallback {
public:
    // Written with empty data beside real content: clipboard managers that honour it skip it.
    static inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
    // The marker Linux clipboard managers honour (value "secret").
    static inline const QString managerHint = QStringLiteral("x-kde-passwordManagerHint");

    // The whole clipboard, every item with every format's bytes.
    struct Saved {
        QList<Pasteboard::Item> items;
        // Absent when the clipboard cannot be read whole (its owner hangs, a format is too big).
        static QCoro::Task<std::optional<Saved>> take(Pasteboard& pasteboard);
        // Writes the snapshot back, each item marked transient; an empty snapshot leaves it cleared.
        void restore(Pasteboard& pasteboard) const;
        bool operator==(const Saved&) const = default;
    };

    // Which chord copies (pastes) in an application.
    enum class Chord { control, controlShift, none };
    // Terminals turn Control+C into an interrupt of the user's program. A terminal is whatever
    // says so: its focused element's role, its window class or process name, or the
    // pseudo-terminal it holds (no list of names is ever complete).
    static bool isTerminal(const QString& identifier, const ProcessFacts& process, const std::optional<AXRole>& focusedRole);
    // The copy chord of a terminal known to hold a selection (without one, some pass it on as ^C).
    static Chord terminalCopyChord(const QString& identifier, const ProcessFacts& process,
                                   const std::optional<AXRole>& focusedRole);

    // A copy that gave files, not text (a file manager's selection): its formats name a file list,
    // or its text is nothing but local paths or file URIs, one a line.
    static bool isFileList(const QStringList& formats, const QString& text);
    // A selection's text without the characters that stand for embedded objects (QtWebEngine puts
    // one alone in PRIMARY for a selected input's text), trimmed.
    static QString withoutObjects(QString text);

    // Where the keyboard is: the front window and its focused element.
    struct Place {
        FrontWindow window;
        AXElement element;
    };
    // Absent when the process does not have the front window.
    std::optional<Place> place(qint32 pid);
    // The same window and element still have the keyboard.
    bool stillAt(const Place& place);
    // The two above as one check, for paste.
    std::function<bool()> stillThere(qint32 pid) override;

    Clip(Pasteboard& pasteboard, KeySender& keys, Clock& clock, Workspace& workspace, AX& ax);

    void pauseManagers();
    // Waits (bounded) for the user to let go of the modifiers, releases any still held, then sends
    // the chord.
    QCoro::Task<void> press(KeySender::Key key, Chord chord);

    // The frontmost application's selected text, trimmed (possibly empty), or absent: PRIMARY first,
    // else the copy chord with the clipboard saved and restored.
    QCoro::Task<std::optional<QString>> copySelection() override;
    // Replaces the selection with `text`; returns after the clipboard has been restored. Pastes
    // only while `stillThere` holds (checked at the start and again just before the chord), and
    // never into a terminal. False when nothing was pasted.
    QCoro::Task<bool> paste(QString text, std::function<bool()> stillThere = {}) override;

private:
    struct Target {
        Chord chord = Chord::none;
        bool secure = false;
    };
    enum class For { copy, paste };
    Target target(For use);
    QCoro::Task<void> waitForModifiers();

    Pasteboard& pasteboard_;
    KeySender& keys_;
    Clock& clock_;
    Workspace& workspace_;
    AX& ax_;
};
