// Time bases: a schedule of entries in time order (equal times in the order
// they were scheduled) and a list of every initialised entry. Both lists are
// intrusive, so scheduling, removing and advancing never allocate. Callers
// serialise access (the package holds its time base's critical region); the
// current time alone may be read from any thread, so it is written as a
// relaxed atomic word.
#include <atomic>

#include "kmrlib_internal.h"

namespace {

void unschedule(hxs_timebase* tb, hxs_timebase_entry* e) {
    if (!e->scheduled)
        return;
    if (e->prev)
        e->prev->next = e->next;
    else
        tb->first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    e->scheduled = 0;
}

void set_time(hxs_timebase* tb, double time) {
    std::atomic_ref<double>(tb->time).store(time, std::memory_order_relaxed);
}

bool is_listener(hxs_timebase* tb, hxs_timebase_entry* e) {
    for (hxs_timebase_entry* l = tb->listeners; l; l = l->lnext)
        if (l == e)
            return true;
    return false;
}

void unlisten(hxs_timebase* tb, hxs_timebase_entry* e) {
    if (e->lprev)
        e->lprev->lnext = e->lnext;
    else
        tb->listeners = e->lnext;
    if (e->lnext)
        e->lnext->lprev = e->lprev;
    e->lnext = e->lprev = nullptr;
}

} // namespace

extern "C" {

KMRAPI void hxs_timebase_init(hxs_timebase* tb) {
    if (!tb)
        return;
    set_time(tb, 0.0);
    tb->first = nullptr;
    tb->listeners = nullptr;
    tb->running = 0;
    tb->spare = 0;
}

// A reset starts the time again at 0 and drops the whole schedule: entries
// due on the old time axis mean nothing on the new one. Listeners stay
// registered, so their entries can be scheduled again at once.
KMRAPI void hxs_timebase_reset(hxs_timebase* tb) {
    if (!tb)
        return;
    while (tb->first)
        unschedule(tb, tb->first);
    set_time(tb, 0.0);
}

KMRAPI void hxs_timebase_advance(hxs_timebase* tb, double time) {
    if (!tb)
        return;
    int32_t was_running = tb->running;
    tb->running = 1;
    // The head is read anew each round: callbacks may schedule or remove
    // any entry, their own included.
    while (tb->first && tb->first->time <= time) {
        hxs_timebase_entry* e = tb->first;
        unschedule(tb, e);
        set_time(tb, e->time);
        if (e->callback)
            e->callback(e->object, e->value);
    }
    set_time(tb, time);
    tb->running = was_running;
}

KMRAPI void hxs_timebase_entry_init(hxs_timebase* tb, hxs_timebase_entry* e, void* object,
                                    hxs_timebase_callback callback, double value) {
    if (!tb || !e)
        return;
    if (is_listener(tb, e)) {
        // Initialised before on this time base: drop its schedule, keep its place.
        unschedule(tb, e);
    } else {
        e->scheduled = 0;
        e->next = e->prev = nullptr;
        e->lprev = nullptr;
        e->lnext = tb->listeners;
        if (tb->listeners)
            tb->listeners->lprev = e;
        tb->listeners = e;
    }
    e->spare = 0;
    e->time = 0.0;
    e->timebase = tb;
    e->object = object;
    e->callback = callback;
    e->value = value;
}

KMRAPI void hxs_timebase_entry_schedule(hxs_timebase* tb, hxs_timebase_entry* e, double time) {
    if (!tb || !e)
        return;
    // An entry only goes on the time base it was initialised for.
    if (e->timebase != tb) {
        kmr::fault(e->timebase ? e->object : nullptr,
                   "timebase: schedule of an entry not initialised on this time base");
        return;
    }
    unschedule(tb, e);
    // A NaN time has no place in the order (and would hold up every entry
    // behind it): the entry stays unscheduled.
    if (time != time)
        return;
    e->time = time;
    hxs_timebase_entry* before = nullptr;
    hxs_timebase_entry* after = tb->first;
    while (after && after->time <= time) {
        before = after;
        after = after->next;
    }
    e->prev = before;
    e->next = after;
    if (before)
        before->next = e;
    else
        tb->first = e;
    if (after)
        after->prev = e;
    e->scheduled = 1;
}

KMRAPI void hxs_timebase_entry_remove(hxs_timebase* tb, hxs_timebase_entry* e) {
    if (!tb || !e)
        return;
    if (e->timebase != tb) {
        kmr::fault(e->timebase ? e->object : nullptr,
                   "timebase: remove of an entry not initialised on this time base");
        return;
    }
    unschedule(tb, e);
}

KMRAPI void hxs_timebase_remove_listener(hxs_timebase* tb, void* object) {
    if (!tb)
        return;
    hxs_timebase_entry* e = tb->listeners;
    while (e) {
        hxs_timebase_entry* next = e->lnext;
        if (e->object == object) {
            // Unscheduling is the caller's; an entry left in the schedule
            // would be run on an object that is about to go.
            if (e->scheduled) {
                kmr::fault(object, "timebase: listener removed while its entry is still "
                                   "scheduled (unschedule it first)");
                unschedule(tb, e);
            }
            unlisten(tb, e);
            e->timebase = nullptr;
        }
        e = next;
    }
}

} // extern "C"
