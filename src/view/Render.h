#pragma once

#include "view/View.h"

#include <QByteArray>
#include <QImage>
#include <optional>

namespace view {

// Lays `root` out in exactly `size` points and draws it into an image of size × scale pixels
// (device pixel ratio `scale`). A null image when it cannot be allocated.
QImage render(const View& root, const QSizeF& size, double scale, const Context& context = {});

// Lossless PNG at a fast zlib level: the default level costs a quarter of a second on one
// large image for a few percent of size.
std::optional<QByteArray> encodePng(const QImage& image);

} // namespace view
