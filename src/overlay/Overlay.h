#pragma once

#include "capture/Selection.h"
#include "translate/Translation.h"

#include <QRectF>
#include <QString>

// The card as the shell drives it (OverlayController). Main thread only; each show replaces
// what the card showed before.
class Overlay {
public:
    virtual ~Overlay() = default;

    // From the moment the card is presented until it is hidden.
    virtual bool isShown() const = 0;
    virtual void hide() = 0;    // animated
    virtual void hideNow() = 0; // at once, before a paste
    // The loading card over the selection (hanging from the top without its rectangle).
    virtual void showLoading(const Selection& selection) = 0;
    virtual void showResult(const Translation& translation) = 0;
    // A message with a symbol's name, hidden after `hideAfter` seconds.
    virtual void showMessage(const QString& text, const QString& icon, double hideAfter) = 0;

    // The self-test's probes: the panel's frame, and the model's phase as text
    // (Phase::toString()).
    virtual QRectF panelFrame() const = 0;
    virtual QString phaseText() const = 0;
};
