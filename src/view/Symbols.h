#pragma once

#include <QColor>
#include <QRectF>
#include <QStringList>

class QPainter;

// Our own symbol images, one SVG per name ("checkmark", "doc.on.doc", ...), drawn in one
// colour. An unknown name draws nothing.
namespace Symbols {
QStringList names();
bool has(const QString& name);
// Resource path of the SVG, for other users of the same icons (the tray).
QString path(const QString& name);
void draw(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
}
