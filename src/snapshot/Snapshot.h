#pragma once

#include <QString>

class Lang;

// The two image modes: sample cards drawn into PNG files in a folder (created when missing),
// one line per image on standard output. Both work before and without the program's own
// application object, and with no X server. The cards' own words speak `lang`; `hotKey` is the
// configured key as the interface texts write it ("Super+E"). Main thread only.
namespace Snapshot {
void render(const QString& directory, const Lang& lang, const QString& hotKey); // in-place, loading, notch, message
void readme(const QString& directory, const Lang& lang, const QString& hotKey); // page, field, notch
}
