// Time bases: a schedule of entries in time order (equal times in the order
// they were scheduled) and a list of every initialised entry. Both lists are
// intrusive, so scheduling, removing and advancing never allocate. Callers
// serialise access (the package holds its time base's critical region); the
// current time alone may be read from any thread, so it is written as a
// relaxed atomic word.
//
// Listeners are also indexed by (time base, object): each key leads to the
// object's entries on that time base, chained through the entries, so that
// initialising an entry and removing an object's entries take constant time
// however many listeners there are. The index never reads an entry it does
// not hold, so an entry's fields may be anything before its first init.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "kmrlib_internal.h"

namespace {

struct listener_key {
    const hxs_timebase* tb;
    const void* object;
    bool operator==(const listener_key& o) const { return tb == o.tb && object == o.object; }
};

struct listener_key_hash {
    size_t operator()(const listener_key& k) const {
        const uintptr_t a = reinterpret_cast<uintptr_t>(k.tb);
        const uintptr_t b = reinterpret_cast<uintptr_t>(k.object);
        return std::hash<uintptr_t>()(b ^ (a * 0x9e3779b1u));
    }
};

// The index: (time base, object) -> the first of the object's entries there.
// Only entry init, listener removal and time base init use it, never the
// schedule, so the audio and scheduler threads never take its lock.
struct listener_index {
    std::mutex lock;
    std::unordered_map<listener_key, hxs_timebase_entry*, listener_key_hash> first;
};

listener_index& index() {
    static listener_index* made = new listener_index;
    return *made;
}

void unschedule(hxs_timebase* tb, hxs_timebase_entry* e) {
    if (!e->scheduled)
        return;
    if (e->prev)
        e->prev->next = e->next;
    else
        tb->first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        tb->last = e->prev;
    e->next = e->prev = nullptr;
    e->scheduled = 0;
}

void set_time(hxs_timebase* tb, double time) {
    std::atomic_ref<double>(tb->time).store(time, std::memory_order_relaxed);
}

void listen(hxs_timebase* tb, hxs_timebase_entry* e) {
    e->lprev = nullptr;
    e->lnext = tb->listeners;
    if (tb->listeners)
        tb->listeners->lprev = e;
    tb->listeners = e;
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

// True when the index holds the entry, under the time base and object its
// fields name: only then are those fields the index's own. The lookup uses
// the fields as a key and reads no entry but those the index holds.
bool indexed(listener_index& x, hxs_timebase_entry* e) {
    auto it = x.first.find({e->timebase, e->object});
    if (it == x.first.end())
        return false;
    for (hxs_timebase_entry* o = it->second; o; o = o->onext)
        if (o == e)
            return true;
    return false;
}

// Takes an indexed entry out of its time base and its object's chain.
void forget(listener_index& x, hxs_timebase_entry* e) {
    auto it = x.first.find({e->timebase, e->object});
    hxs_timebase_entry** link = &it->second;
    while (*link != e)
        link = &(*link)->onext;
    *link = e->onext;
    if (!it->second)
        x.first.erase(it);
    unschedule(e->timebase, e);
    unlisten(e->timebase, e);
    e->onext = nullptr;
    e->timebase = nullptr;
}

} // namespace

extern "C" {

KMRAPI void hxs_timebase_init(hxs_timebase* tb) {
    if (!tb)
        return;
    set_time(tb, 0.0);
    tb->first = nullptr;
    tb->last = nullptr;
    tb->listeners = nullptr;
    tb->running = 0;
    tb->spare = 0;
    // A time base made anew at an address that held one before has no
    // listeners yet: what the index holds for that address goes (without
    // reading those entries, which may be gone). One pass over the index,
    // once per time base.
    listener_index& x = index();
    std::lock_guard<std::mutex> hold(x.lock);
    std::erase_if(x.first, [tb](const auto& kv) { return kv.first.tb == tb; });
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
        sim_critical_progress(); // a clock task that runs entries is alive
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
    listener_index& x = index();
    {
        std::lock_guard<std::mutex> hold(x.lock);
        const bool known = indexed(x, e);
        if (known && e->timebase == tb && e->object == object) {
            // Initialised before for this object on this time base: drop its
            // schedule, keep its place.
            unschedule(tb, e);
        } else {
            // Initialised before for another object or time base: it leaves
            // that one first.
            if (known)
                forget(x, e);
            e->scheduled = 0;
            e->next = e->prev = nullptr;
            listen(tb, e);
            hxs_timebase_entry*& first = x.first[{tb, object}];
            e->onext = first;
            first = e;
        }
        e->timebase = tb;
        e->object = object;
    }
    e->spare = 0;
    e->time = 0.0;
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
    // From the latest entry back: entries are mostly scheduled in time order
    // (frames arrive one after another), so the place is mostly at the end,
    // found at once however many entries wait.
    hxs_timebase_entry* before = tb->last;
    while (before && before->time > time)
        before = before->prev;
    hxs_timebase_entry* after = before ? before->next : tb->first;
    e->prev = before;
    e->next = after;
    if (before)
        before->next = e;
    else
        tb->first = e;
    if (after)
        after->prev = e;
    else
        tb->last = e;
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
    int32_t still_scheduled = 0;
    {
        listener_index& x = index();
        std::lock_guard<std::mutex> hold(x.lock);
        auto it = x.first.find({tb, object});
        if (it == x.first.end())
            return;
        for (hxs_timebase_entry* e = it->second; e;) {
            hxs_timebase_entry* next = e->onext;
            // Unscheduling is the caller's; an entry left in the schedule
            // would be run on an object that is about to go.
            if (e->scheduled) {
                ++still_scheduled;
                unschedule(tb, e);
            }
            unlisten(tb, e);
            e->onext = nullptr;
            e->timebase = nullptr;
            e = next;
        }
        x.first.erase(it);
    }
    // Reported outside the index's lock: the console may be anyone's.
    for (int32_t k = 0; k < still_scheduled; ++k)
        kmr::fault(object, "timebase: listener removed while its entry is still "
                           "scheduled (unschedule it first)");
}

} // extern "C"
