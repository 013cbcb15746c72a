/*
 * Turns a key press in a small dialog into a chord and offers it to the owner through the tryChord
 * callback. A press runs from keyPressEvent through takeKey and chordOfKeyPress to offer, while
 * the reset button enters at offer with the fallback chord. The owner sets tryChord before any
 * offer can succeed, and passes the chord in use to each open.
 */
#include "app/HotKeyWindow.h"

#include "app/HotKeySetting.h"
#include "base/L.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Spells the press as text and lets HotKeySetting::parse judge it, so the window accepts only what
// the stored setting can express.
std::optional<KeyChord> chordOfKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Shift: case Qt::Key_Meta: case Qt::Key_Super_L:
    case Qt::Key_Super_R: case Qt::Key_AltGr: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R: case Qt::Key_unknown:
        return std::nullopt;
    default:
        break;
    }
    // Shift turns "1" into "!" and "e" into "E": the setting names the key's plain form.
    if (key == Qt::Key_Backtab)
        key = Qt::Key_Tab;
    // Other modifier bits, such as the keypad's, would add a prefix to the text. Super+E arrives
    // as MetaModifier with Key_E and becomes "Meta+E", which parse reads as Super.
    const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    const QString text = QKeySequence(QKeyCombination(held, Qt::Key(key))).toString(QKeySequence::PortableText);
    return HotKeySetting::parse(text);
}

HotKeyWindow::HotKeyWindow(const Lang& lang)
    : lang_(lang)
{
    setWindowTitle(L(lang_, QStringLiteral("Клавиша Quillbay"), QStringLiteral("Quillbay Hot Key")));
    setWindowFlag(Qt::Dialog);
    auto* layout = new QVBoxLayout(this);
    current_ = new QLabel(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    reset_ = new QPushButton(L(lang_, QStringLiteral("Вернуть Super+E"), QStringLiteral("Reset to Super+E")), this);
    reset_->setFocusPolicy(Qt::NoFocus); // every key goes to the window, none to the button
    layout->addWidget(current_);
    layout->addWidget(status_);
    layout->addWidget(reset_);
    connect(reset_, &QPushButton::clicked, this, &HotKeyWindow::reset);
    setMinimumWidth(360);
}

void HotKeyWindow::open(KeyChord current)
{
    current_->setText(L(lang_, QStringLiteral("Сейчас: "), QStringLiteral("Now: ")) + HotKeySetting::text(current));
    // Replaces whatever message the previous opening left behind.
    status_->setText(L(lang_, QStringLiteral("Нажмите новое сочетание клавиш (Esc — отмена)"),
                       QStringLiteral("Press the new key combination (Escape cancels)")));
    show();
    // show() alone does not bring forward a window that is already visible, and key presses arrive
    // only while it is active.
    raise();
    activateWindow();
}

QString HotKeyWindow::status() const
{
    return status_->text();
}

void HotKeyWindow::keyPressEvent(QKeyEvent* event)
{
    takeKey(event->key(), event->modifiers());
    event->accept();
}

void HotKeyWindow::takeKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift+Escape cancels too, whereas Ctrl+Escape goes on as a candidate chord.
    if (key == Qt::Key_Escape && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        hide();
        return;
    }
    const std::optional<KeyChord> chord = chordOfKeyPress(key, modifiers);
    if (!chord) {
        switch (key) {
        case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Shift: case Qt::Key_Meta: case Qt::Key_Super_L: case Qt::Key_Super_R:
            return; // a modifier on its way to a chord
        default:
            break;
        }
        status_->setText(L(lang_, QStringLiteral("Нужна клавиша с Ctrl, Alt или Super (или F1–F12) — попробуйте другую"),
                           QStringLiteral("Use a key with Ctrl, Alt or Super (or F1–F12) — try another")));
        return;
    }
    offer(*chord);
}

void HotKeyWindow::reset()
{
    offer(HotKeySetting::fallback());
}

void HotKeyWindow::offer(KeyChord chord)
{
    const QString name = HotKeySetting::text(chord);
    // Calling an empty std::function would throw, so an unset callback counts as a refusal. After
    // a refusal the "Now" label still names the old chord, and the window stays open for another
    // try.
    if (!tryChord || !tryChord(chord)) {
        status_->setText(L(lang_, name + QStringLiteral(" занята другой программой — выберите другую"),
                           name + QStringLiteral(" is taken by another program — choose another")));
        return;
    }
    current_->setText(L(lang_, QStringLiteral("Сейчас: "), QStringLiteral("Now: ")) + name);
    status_->setText(L(lang_, QStringLiteral("Сохранено: "), QStringLiteral("Saved: ")) + name);
}
