#include "core/package.h"

#include "core/framequeue.h"

zeb_package* zeb_package_record = nullptr;

zeb_package* zeb_package_get() {
    if (zeb_package_record)
        return zeb_package_record;
    // A null result leaves the pointer null, so the next call asks kmrlib again.
    zeb_package_record = static_cast<zeb_package*>(
        kmrext_package_data(gensym("zeb"), zeb_package_init, sizeof(zeb_package)));
    return zeb_package_record;
}

void zeb_package_init(void* record) {
    zeb_package* p = static_cast<zeb_package*>(record);
    p->banner_posted = 0;
    p->delayline_class = nullptr;
    p->synth_tables = nullptr;
    zeb_timebase_init(&p->timebase);
    p->frame_heap = hxs_heap_new(sizeof(zeb_frame_cell));
}
