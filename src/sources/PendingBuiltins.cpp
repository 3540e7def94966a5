// Registration records of the built-in sources that are not in this tree yet. A
// record without entries is skipped by the plug-in list; each is replaced by the
// real source's own accessor when that source lands.
#include "sources/BuiltinSources.h"

namespace korvane {

namespace {
TZR_PluginClass Pending(const char* shortName, int32_t priority) {
    TZR_PluginClass record;
    record.ShortName = shortName;
    record.Priority = priority;
    return record;
}
} // namespace

const TZR_PluginClass& ZRMediaPluginClass() {
    static const TZR_PluginClass record = Pending("DSHOW", -1);
    return record;
}

} // namespace korvane
