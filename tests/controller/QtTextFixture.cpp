// A Qt 6 text window for the scale tests: "hello world" in 18 pt with "world" selected and
// focused. Prints, flushed:
//   SELRECT x y w h   the selection's box in root window device pixels, y down
//   READY pid=N dpr=R once the window is active and the selection set
// Run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so that it joins the accessibility bus.
#include <QApplication>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("hello world"));
    QFont font = edit.font();
    font.setPointSizeF(18);
    edit.setFont(font);
    edit.resize(420, 200);
    edit.show();
    edit.activateWindow();
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    edit.setFocus();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!edit.isActiveWindow() || !edit.windowHandle())
            return;
        poll.stop();
        QTextCursor at = edit.textCursor();
        at.setPosition(6);
        const QRect start = edit.cursorRect(at);
        at.setPosition(11);
        const QRect end = edit.cursorRect(at);
        const QPoint topLeft = edit.viewport()->mapToGlobal(start.topLeft());
        const QScreen* screen = edit.windowHandle()->screen();
        const double r = edit.windowHandle()->devicePixelRatio();
        const QPoint origin = screen->geometry().topLeft();
        const QPointF device = QPointF(origin) + QPointF(topLeft - origin) * r;
        std::printf("SELRECT %d %d %d %d\n", int(device.x() + 0.5), int(device.y() + 0.5),
                    int((end.x() - start.x()) * r + 0.5), int(start.height() * r + 0.5));
        std::printf("READY pid=%lld dpr=%g\n", qint64(QCoreApplication::applicationPid()), r);
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
