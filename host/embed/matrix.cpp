// The host's named matrices: made by scripts and tests, each held by one
// reference of the host until matrices_clear lets them go (an object that
// still holds one keeps it).
#include <algorithm>
#include <map>

#include "internal.h"

namespace embed {
namespace {

std::map<std::string, fmat*>& matrices() {
    static auto* m = new std::map<std::string, fmat*>; // reachable until exit
    return *m;
}

} // namespace

fmat* matrix(const std::string& name) {
    auto it = matrices().find(name);
    return it == matrices().end() ? nullptr : it->second;
}

ChainHold::ChainHold() {
    detail::chain_mutex().lock();
}

ChainHold::~ChainHold() {
    detail::chain_mutex().unlock();
}

void matrices_clear() {
    detail::ensure_init();
    ChainHold hold;
    for (auto& [name, m] : matrices())
        if (--m->o.refcount <= 0)
            hxs_object_destroy(m);
    matrices().clear();
}

fmat* matrix_make(const std::string& name, int32_t rows, int32_t cols) {
    detail::ensure_init();
    ChainHold hold;
    rows = rows < 0 ? 0 : rows;
    cols = cols < 0 ? 0 : cols;
    fmat* m = matrix(name);
    if (m) {
        fmat_set_size(m, rows, cols);
    } else {
        m = fmat_create(rows, cols);
        if (!m)
            return nullptr;
        m->o.refcount += 1; // the host's reference
        matrices()[name] = m;
    }
    // kmrlib leaves new values unset; the host's matrices start at 0.
    std::fill(m->values, m->values + int64_t(m->m) * m->n, 0.0f);
    m->onset = 0.0;
    m->duration = 0.0;
    return m;
}

} // namespace embed
