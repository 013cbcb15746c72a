#pragma once

#include "app/AppServices.h"
#include "platform/HotKeyService.h"
#include "platform/Subscription.h"

#include <QObject>
#include <QPointer>
#include <memory>

class HotKey;
class HotKeyWindow;
class QAction;
class QMenu;

// The shell: launch, the request pipeline, the status menu and the self-test, sharing these
// fields. One per process, living until it ends; main thread only. Asynchronous work holds it
// weakly and does nothing once it is gone.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Once, when the event loop has started: status item and menu, hot key, application-switch
    // observer, wake of the front application, then the self-test or the access prompt.
    void start();

    // The hot key's action: hides a visible card, or starts a run for the front application.
    void trigger();
    // Starts one request run for the process and returns at once.
    void run(const RunningApp& app);
    // The self-test against the first running application with that identifier.
    void autotest(const QString& identifier);

    // Rebuilds the status menu from scratch; connected to its aboutToShow.
    void menuNeedsUpdate(QMenu* menu);
    void setNative(QAction* item);
    void setSecond(QAction* item);
    void openDictionary();
    void openAccessibility();
    void toggleLogin();
    // Opens the status menu at the pointer: the way in without a tray (a second start asks the
    // running one for it).
    void openMenuAtPointer();
    // Opens the small window that changes the hot key.
    void openHotKeyWindow();
    // Grabs `chord` in place of the current key, at once: on success it is saved to the hotKey
    // setting and used from now on; on failure the current key stays. Whether it could be had.
    bool setHotKey(KeyChord chord);
    // Whether the configured key is ours (another program may hold it).
    bool hotKeyRegistered() const;

    qint64 generation() const { return generation_; }
    KeyChord hotKeyChord() const { return chord_; }
    QMenu* menu() const { return menu_.get(); }
    HotKeyWindow* hotKeyWindow() const { return hotKeyWindow_.get(); }

private:
    using LanguageAction = void (AppDelegate::*)(QAction*);
    QAction* languageMenu(QMenu* parent, const QString& title, const QString& current, LanguageAction action);
    QAction* addAction(QMenu* menu, const QString& title, void (AppDelegate::*action)());
    QString hotKeyText() const;
    QString takenText() const;
    std::unique_ptr<HotKey> grab(KeyChord chord);
    void showFailure(const TranslateFailure& failure);

    static QCoro::Task<> runTask(QPointer<AppDelegate> self, RunningApp app, qint64 my);

    AppServices s_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<HotKey> hotKey_;
    std::unique_ptr<HotKeyWindow> hotKeyWindow_;
    qint64 generation_ = 0;
    KeyChord chord_;
    Subscription activation_; // last: the first to go
};
