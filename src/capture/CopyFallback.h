#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <QCoro/QCoroTask>

// The clipboard's part of a run (Clip): the copy chord where the accessibility reader found
// nothing, and the paste of a translation over the selection. The user's clipboard is left as
// it was found. Main thread only.
class CopyFallback {
public:
    virtual ~CopyFallback() = default;

    // The frontmost application's selected text, trimmed (possibly empty), or absent.
    virtual QCoro::Task<std::optional<QString>> copySelection() = 0;
    // A check that the keyboard is still where the selection of `pid` was read (the same window
    // and focused element), taken now; it answers false when `pid` had no front window.
    virtual std::function<bool()> stillThere(qint32 pid) = 0;
    // Replaces the selection with `text` while `stillThere` holds (no check when empty);
    // returns after the clipboard has been restored. False when nothing was pasted.
    virtual QCoro::Task<bool> paste(QString text, std::function<bool()> stillThere) = 0;
};
