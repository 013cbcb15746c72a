// The two image modes as the entry point runs them: before any application object exists.
#include "app/HotKeySetting.h"
#include "base/Lang.h"
#include "base/Log.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "snapshot/Snapshot.h"

#include <cstdlib>

int main()
{
    SettingsDefaults defaults;
    SystemEnv env;
    Log log(Log::defaultPath());
    const Lang lang(defaults, env, log);
    const QString key = HotKeySetting::text(HotKeySetting::read(defaults));
    if (const char* dir = std::getenv("QUILLBAY_README"))
        Snapshot::readme(QString::fromLocal8Bit(dir), lang, key);
    else if (const char* dir2 = std::getenv("QUILLBAY_SNAPSHOT"))
        Snapshot::render(QString::fromLocal8Bit(dir2), lang, key);
    return 0;
}
