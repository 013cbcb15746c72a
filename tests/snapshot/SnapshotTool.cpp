// The two image modes as the entry point runs them: before any application object exists.
#include "snapshot/Snapshot.h"

#include <cstdlib>

int main()
{
    if (const char* dir = std::getenv("QUILLBAY_README"))
        Snapshot::readme(QString::fromLocal8Bit(dir));
    else if (const char* dir2 = std::getenv("QUILLBAY_SNAPSHOT"))
        Snapshot::render(QString::fromLocal8Bit(dir2));
    return 0;
}
