// The in-place card as the panel shows it, rendered off screen with the system's fonts and
// compared with committed images: light and dark, with a compositor (shadow in the panel's
// margin, over a page of text) and without one (the window shaped by the card's outline), at
// 1× and 2×.

#include "Golden.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "base/Lang.h"
#include "overlay/OverlayView.h"

#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

struct Case {
    view::Scheme scheme;
    bool compositing;
    double scale;
    QString name() const
    {
        return QStringLiteral("in-place-%1-%2@%3x")
            .arg(scheme == view::Scheme::dark ? "dark" : "light", compositing ? "composited" : "flat")
            .arg(int(scale));
    }
};

// The page under the card: its background and lines of dark (or light) "text".
void page(QPainter& p, const QSizeF& size, view::Scheme scheme)
{
    const bool dark = scheme == view::Scheme::dark;
    p.fillRect(QRectF(QPointF(0, 0), size), dark ? QColor(40, 42, 54) : QColor(Qt::white));
    QFont f = p.font();
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(dark ? QColor(220, 220, 220) : QColor(20, 20, 20));
    for (int y = 18; y < size.height(); y += 20)
        p.drawText(QPointF(6, y), QStringLiteral("Хорошие инструменты не мешают работать: выделите абзац и читайте."));
}

QImage render(const Case& c, const Lang& lang)
{
    FakeClock clock;
    OverlayModel model;
    model.setStyle(Style::inPlace);
    model.setFontSize(15);
    model.setPhase(Phase::done({QStringLiteral("Good tools stay out of the way. Select a paragraph, press the key and read on."),
                                QStringLiteral("ru"), QStringLiteral("en")}));
    model.setShown(true);
    OverlayView view(model, clock);
    view.lang = &lang;
    view.scheme = c.scheme;
    view.setCompositing(c.compositing);
    clock.advance(1s);

    const QSizeF card(420, 84);
    const double m = c.compositing ? PanelContent::compositedMargin : 0;
    const QSizeF window(card.width() + 2 * m, card.height() + 2 * m);
    QImage img(int(window.width() * c.scale), int(window.height() * c.scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(c.scale);
    QPainter p(&img);
    page(p, window, c.scheme);
    if (!c.compositing) {
        // What the X server shows of a shaped window: the outline's polygon, nothing else.
        p.setClipRegion(QRegion(view.outline(card).toFillPolygon().toPolygon()));
        p.fillRect(QRectF(QPointF(0, 0), window), Qt::black); // translucent pixels would show this
    }
    p.translate(m, m);
    view.paint(p, card);
    p.end();
    return img;
}

TEST(CardGoldenTest, InPlaceCardLooksAsCommitted)
{
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    Lang lang{defaults, env, log};
    env.variables.insert("QUILLBAY_LANG", "en");
    QTemporaryDir tmp;
    for (const view::Scheme scheme : {view::Scheme::light, view::Scheme::dark})
        for (const bool compositing : {true, false})
            for (const double scale : {1.0, 2.0}) {
                const Case c{scheme, compositing, scale};
                const QString file = tmp.filePath(c.name() + ".png");
                ASSERT_TRUE(render(c, lang).save(file, "png"));
                expectLikeGolden(file, QStringLiteral(GOLDEN_DIR "/card/%1.png").arg(c.name()));
            }
}

} // namespace
