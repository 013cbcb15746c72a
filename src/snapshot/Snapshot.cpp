#include "snapshot/Snapshot.h"

// The drawing comes with the overlay's views.
void Snapshot::render(const QString&) {}
void Snapshot::readme(const QString&) {}
