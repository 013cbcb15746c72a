#pragma once

#include "platform/HotKeyService.h"

#include <QWidget>
#include <functional>
#include <optional>

class Lang;
class QKeyEvent;
class QLabel;
class QPushButton;

// The small window that changes the hot key: the user presses the new combination, which is
// tried at once and reported as taken or saved; Escape cancels, the reset button goes back to
// Super+E. The shell does the grabbing and saving through `tryChord`. Main thread only.
class HotKeyWindow final : public QWidget {
public:
    explicit HotKeyWindow(const Lang& lang);

    // Grabs the chord in place of the current one; whether it could be had.
    std::function<bool(KeyChord)> tryChord;

    // Shows the window for the current key, in front.
    void open(KeyChord current);
    // A key press as the window takes it (public for tests): Escape alone closes, a chord the
    // hotKey setting can hold is tried, anything else is asked again.
    void takeKey(int key, Qt::KeyboardModifiers modifiers);
    // The chord the reset button gives back.
    void reset();
    QString status() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void offer(KeyChord chord);

    const Lang& lang_;
    QLabel* current_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* reset_ = nullptr;
};

// The hot-key chord of a key press, when the setting can hold it (a modifier press alone, or a
// key no position is known for, is none).
std::optional<KeyChord> chordOfKeyPress(int key, Qt::KeyboardModifiers modifiers);
