/*
 * Gives access to the phase's variant by pointers into the phase itself, null for another phase;
 * replacing the phase invalidates them.
 */
#include "overlay/OverlayModel.h"

const Translation* Phase::translation() const
{
    const auto* d = std::get_if<Done>(&value);
    return d ? &d->translation : nullptr;
}

const Phase::Message* Phase::message() const
{
    return std::get_if<Message>(&value);
}

QString Phase::toString() const
{
    // One arg() call takes all the strings, so a %2 inside the translated text is left alone.
    if (const Translation* t = translation())
        return QStringLiteral("done(text: %1, source: %2, target: %3)").arg(t->text, t->source, t->target);
    if (const Message* m = message())
        return QStringLiteral("message(text: %1, icon: %2)").arg(m->text, m->icon);
    return QStringLiteral("loading");
}
