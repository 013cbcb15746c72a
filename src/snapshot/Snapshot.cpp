#include "snapshot/Snapshot.h"

#include "overlay/OverlayModel.h"
#include "overlay/OverlayView.h"
#include "view/Render.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

using namespace view;

namespace {

const QString sampleEN = QStringLiteral(
    "Good tools stay out of your way. Select a paragraph, press a key, and keep reading.\n\n"
    "No windows to manage, no tabs to switch, nothing to copy and paste.");
const QString sampleRU = QStringLiteral(
    "Хорошие инструменты не мешают. Выделите абзац, нажмите клавишу и читайте дальше.\n\n"
    "Никаких окон, переключения вкладок и копирования туда-сюда.");
// %1: the hot key, as the interface texts name it.
const QString readmePage = QStringLiteral(
    "The best tools are the ones you forget are there. Select any text on any page, press %1, and read it in "
    "your own language — right where it was. Click anywhere and it's gone.");
const QString readmeTranslation = QStringLiteral(
    "Лучшие инструменты — те, о существовании которых забываешь. Выделите любой текст на любой странице, "
    "нажмите %1 и прочитайте его на своём языке — прямо там, где он был. Щёлкните в любом месте, и он исчезнет.");
const QString readmeNotch = QStringLiteral("Лучшие инструменты — те, о существовании которых забываешь.");
const QString ownField = QStringLiteral("Привет! Скачал твою утилиту на гитхабе, это огонь");
const QString replacedField = QStringLiteral("Hi! I downloaded your utility on GitHub, it's fire");

// Time stands still in a picture: nothing is scheduled, nothing runs.
class StillClock final : public Clock {
public:
    // Each call returns the moment of construction, so an elapsed time computed from this clock is
    // always zero.
    TimePoint now() const override { return start_; }
    // The callback is dropped, yet callers get distinct ids beginning at 1, which leaves nothing
    // for cancel() to do.
    TimerId schedule(Ms, std::function<void()>) override { return ++last_; }
    void cancel(TimerId) override {}

private:
    TimePoint start_ = Source::now();
    TimerId last_ = 0;
};

// No X server is needed: without an application object, a private one on Qt's offscreen
// platform lives for the run.
class Gui {
public:
    Gui()
    {
        if (QCoreApplication::instance())
            return;
        // The platform plugin is chosen while QGuiApplication is constructed, so the variable must
        // be set first. It replaces an inherited value and remains set after this object is gone.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }

private:
    // QGuiApplication goes on using argc and argv, so these members are declared before app_ and
    // destroyed after it. argv_ also points into this object, which must therefore not be moved.
    int argc_ = 1;
    char name_[9] = "quillbay";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

struct Sample {
    double fontSize;
    qint64 lines;
    double notchHeight;
};

// The cards of one run, kept alive until their images are drawn.
class Cards {
public:
    explicit Cards(const Lang& lang) : lang_(lang) {}

    // The returned view owns its overlay through the captured shared_ptr, but the model stays in
    // models_. Painting happens only when the view is rendered, so a view must not be drawn once
    // its Cards is gone.
    View card(const Sample& sample, Style style, Phase phase, double width, double height)
    {
        auto model = std::make_unique<OverlayModel>();
        model->staticRender = true;
        model->setShown(true);
        model->setStyle(style);
        model->setPhase(std::move(phase));
        model->setFontSize(sample.fontSize);
        model->setLines(sample.lines);
        model->setNotchHeight(sample.notchHeight);
        auto overlay = std::make_shared<OverlayView>(*model, clock_);
        overlay->scheme = Scheme::dark;
        overlay->lang = &lang_;
        overlay->onClick = [] {};
        models_.push_back(std::move(model));
        // custom() fills what it is offered, so this frame decides the size the overlay paints at.
        return custom([overlay](QPainter& p, const QSizeF& size) { overlay->paint(p, size); }).frame(width, height);
    }

private:
    const Lang& lang_;
    StillClock clock_;
    // Held by pointer: when the vector grows, the models keep the addresses their overlays were
    // given.
    std::vector<std::unique_ptr<OverlayModel>> models_;
};

QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

QColor rgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

void say(const char* what, const QString& name)
{
    const QByteArray line = QByteArray(what) + ' ' + name.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// A failed image costs only itself: a line is printed and the caller goes on to the next. At scale
// 2 a 640 by 260 view becomes 1280 by 520 pixels.
void shot(const QString& directory, const QString& name, QSizeF size, const View& v)
{
    // The dark scheme is set on every card; scale 2 as on a high-density screen.
    const QImage image = render(v, size, 2);
    // RGB32 drops the alpha channel, which loses nothing here because each composition lies on an
    // opaque backdrop. A null image skips encoding and shares the failure path below.
    const auto png = image.isNull() ? std::nullopt : encodePng(image.convertToFormat(QImage::Format_RGB32));
    if (!png) {
        say("не получилось:", name);
        return;
    }
    QFile file(QDir(directory).filePath(name + QStringLiteral(".png")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(*png); // a failed write is only a missing file
    say("готово:", name);
}

Translation translation(const QString& text)
{
    return Translation{text, QStringLiteral("en"), QStringLiteral("ru")};
}

FrameSizing leadingWidth(double width)
{
    // The height stays unset, so text wraps at this width and grows downwards; the leading
    // alignment keeps a narrower child at the left instead of the default centre.
    FrameSizing f;
    f.width = width;
    f.alignment = Alignment::leading();
    return f;
}

// "in-place" and "loading": the card laid exactly over the page's text.
View pageComposition(View card)
{
    // Later children paint over earlier ones. The text starts at (40, 40) and the card at (31,
    // 34), 9 to the left and 6 above, so a card 578 wide reaches 9 past each side of the 560
    // column.
    return zstack(Alignment::topLeading(), {
        color(rgb(0.04, 0.07, 0.08)),
        text(sampleEN, TextStyle{15, Weight::regular, 3}, white(0.9))
            .frame(leadingWidth(560))
            .padding(Edges{0, 40, 0, 0})
            .padding(Edges{40, 0, 0, 0}),
        card.padding(Edges{0, 31, 0, 0}).padding(Edges{34, 0, 0, 0}),
    });
}

View notchComposition(View card)
{
    return zstack(Alignment::top(), {color(rgb(0.85, 0.85, 0.85)), card});
}

View label(const QString& s)
{
    TextStyle style{13, Weight::semibold};
    style.tracking = 1.2;
    style.upperCase = true;
    return text(s, style, white(0.45));
}

View commandMark(const QString& hotKey, double top)
{
    // A fixed slot, so that the columns stand where they do whatever the key; a longer key
    // reaches into the space around it.
    return text(hotKey, TextStyle{22, Weight::bold}, white(0.5)).fixedSize().frame(90, 30).padding(Edges{top, 0, 0, 0});
}

View pageText(const QString& hotKey, bool selected)
{
    return text(readmePage.arg(hotKey), TextStyle{16, Weight::regular, 3.5}, white(0.88))
        .frame(leadingWidth(520))
        .padding(Edges::vertical(2))
        .background(color(selected ? rgb(0.2, 0.36, 0.62, 0.75) : Qt::transparent));
}

View field(const QString& s, bool selected, bool caret)
{
    std::vector<View> row;
    row.push_back(text(s, TextStyle{16}, white(0.92))
                      .padding(Edges::vertical(1))
                      .background(color(selected ? rgb(0.2, 0.36, 0.62, 0.8) : Qt::transparent)));
    if (caret)
        row.push_back(color(Qt::white).frame(1.5, 20).padding(Edges{0, 1, 0, 0}));
    // Takes the width left over, which keeps text and caret at the left. Of the 500 frame, 472
    // remain for the row after 14 on each side.
    row.push_back(spacer());
    const Shape box = Shape::roundedRect(10);
    return hstack(VAlign::center, 0, std::move(row))
        .padding(Edges::horizontal(14))
        .frame(500, 46)
        .background(fill(box, white(0.07)))
        .overlay(strokeBorder(box, white(0.18), 1));
}

View column(View labelView, View content)
{
    return vstack(HAlign::leading, 18, {std::move(labelView), std::move(content)});
}

View rowFrame(View left, View mark, View right)
{
    FrameSizing grow;
    grow.maxWidth = infinity;
    grow.maxHeight = infinity;
    grow.alignment = Alignment::topLeading();
    return hstack(VAlign::top, 40, {std::move(left), std::move(mark), std::move(right)})
        .padding(Edges::horizontal(50))
        .padding(Edges{50, 0, 0, 0})
        .frame(grow)
        .background(color(rgb(0.05, 0.07, 0.09)));
}

} // namespace

void Snapshot::render(const QString& directory, const Lang& lang, const QString& hotKey)
{
    const Gui gui;
    QDir().mkpath(directory);
    const Sample sample{15, 4, 32};
    Cards cards(lang);
    shot(directory, QStringLiteral("in-place"), {640, 260},
         pageComposition(cards.card(sample, Style::inPlace, Phase::done(translation(sampleRU)), 578, 186)));
    shot(directory, QStringLiteral("loading"), {640, 200},
         pageComposition(cards.card(sample, Style::inPlace, Phase::loading(), 578, 112)));
    shot(directory, QStringLiteral("notch"), {700, 230},
         notchComposition(cards.card(sample, Style::notch, Phase::done(translation(sampleRU)), 560, 200)));
    // Always the Russian text, whatever the interface language.
    shot(directory, QStringLiteral("message"), {500, 100},
         notchComposition(cards.card(sample, Style::notch,
                                     Phase::message(QStringLiteral("Выделите текст и нажмите ") + hotKey, QStringLiteral("text.cursor")),
                                     400, 80)));
}

void Snapshot::readme(const QString& directory, const Lang& lang, const QString& hotKey)
{
    const Gui gui;
    QDir().mkpath(directory);
    const Sample sample{16, 3, 32};
    Cards cards(lang);
    shot(directory, QStringLiteral("page"), {1280, 280},
         rowFrame(column(label(QStringLiteral("Select text")), pageText(hotKey, true)), commandMark(hotKey, 76),
                  column(label(QStringLiteral("…and it's translated in place")),
                         zstack(Alignment::topLeading(),
                                {pageText(hotKey, false).opacity(0),
                                 cards.card(sample, Style::inPlace, Phase::done(translation(readmeTranslation.arg(hotKey))), 538, 152)
                                     .offset(-9, -6)}))));
    shot(directory, QStringLiteral("field"), {1280, 170},
         rowFrame(column(label(QStringLiteral("Write in your language, select")), field(ownField, true, false)),
                  commandMark(hotKey, 44),
                  column(label(QStringLiteral("…and it's replaced with English")), field(replacedField, false, true))));
    QLinearGradient sky(0, 0, 0, 1);
    sky.setColorAt(0, rgb(0.55, 0.62, 0.75));
    sky.setColorAt(1, rgb(0.32, 0.38, 0.52));
    shot(directory, QStringLiteral("notch"), {1000, 140},
         zstack(Alignment::top(), {fill(Shape::rect(), sky),
                                   cards.card(sample, Style::notch, Phase::done(translation(readmeNotch)), 560, 98)}));
}
