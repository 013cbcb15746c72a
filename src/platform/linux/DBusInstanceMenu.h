#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The running instance's answer to a later start: on Qt's session-bus connection it owns
// `<name>.Menu` and serves com.fenlark.quillbay.Instance.OpenMenu at /com/fenlark/quillbay, which
// runs `open`. (The instance's own name is held by the libdbus connection of
// DBusSingleInstance, which is never dispatched.) Main thread only; needs the application object.
class DBusInstanceMenu final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.fenlark.quillbay.Instance")
public:
    DBusInstanceMenu(const QString& name, std::function<void()> open);
    ~DBusInstanceMenu() override;

    // Whether the bus took the object and the name.
    bool serving() const { return serving_; }

    static QString serviceName(const QString& name) { return name + QStringLiteral(".Menu"); }
    static constexpr const char* path = "/com/fenlark/quillbay";
    static constexpr const char* interface = "com.fenlark.quillbay.Instance";

public Q_SLOTS:
    void OpenMenu();

private:
    QString service_;
    std::function<void()> open_;
    bool serving_ = false;
};
