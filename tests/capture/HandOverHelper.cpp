// Puts content on CLIPBOARD through the real provider, as a restore (or the card's copy, with
// --text) does, waits for its hand-over to the clipboard manager, and then keeps serving until
// it is killed.
//
//   clip_handover_helper [--target NAME FILE]... | --text TEXT
//
// Standard output: "HANDED 1" (the manager took it) or "HANDED 0", then nothing.
#include "platform/linux/X11Pasteboard.h"

#include <QFile>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    Pasteboard::Item item;
    QString text;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--target") && i + 2 < arguments.size()) {
            QFile file(arguments[i + 2]);
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            item.insert(arguments[i + 1], file.readAll());
            i += 2;
        } else if (arguments[i] == QStringLiteral("--text") && i + 1 < arguments.size()) {
            text = arguments[++i];
        }
    }
    X11Pasteboard board;
    if (!text.isEmpty()) {
        board.setText(text);
    } else {
        board.clear();
        board.write({item});
    }
    // Joins the hand-over the write started.
    const bool handed = board.handOverToManager(5000);
    std::printf("HANDED %d\n", handed ? 1 : 0);
    std::fflush(stdout);
    return app.exec();
}
