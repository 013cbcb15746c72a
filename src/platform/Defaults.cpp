#include "platform/Defaults.h"

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

SettingsDefaults::SettingsDefaults() = default;
SettingsDefaults::~SettingsDefaults() = default;

SettingsDefaults::Stamp SettingsDefaults::stampNow() const
{
    struct stat st {};
    if (::stat(m_path.constData(), &st) != 0)
        return {};
    // Size and both times in nanoseconds: an editor's save within one second still counts;
    // a replaced file (a new inode) too.
    return Stamp{true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

QSettings& SettingsDefaults::settings() const
{
    // Building a QSettings looks up every fallback file (about ten stat and three access calls):
    // done once, not on every read of a press.
    if (!m_settings) {
        m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("fenlark"),
                                                 QStringLiteral("Quillbay"));
        // Any thread reads it, under the mutex: none may also run its own delayed write from
        // an event (every write here is synced at once).
        m_settings->moveToThread(nullptr);
        m_path = QFile::encodeName(m_settings->fileName());
        m_stamp = stampNow();
        return *m_settings;
    }
    if (const Stamp now = stampNow(); !(now == m_stamp)) {
        m_stamp = now;
        m_settings->sync();
    }
    return *m_settings;
}

std::optional<QString> SettingsDefaults::string(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant v = settings().value(key);
    if (!v.isValid() || v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void SettingsDefaults::setString(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    QSettings& s = settings();
    s.setValue(key, value);
    s.sync();
    m_stamp = stampNow();
}
