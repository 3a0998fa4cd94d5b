// Matrices (fmat) and strided views of them (fvec).
#include <algorithm>
#include <cstring>

#include "kmrlib_internal.h"

extern "C" {
KMRAPI hxs_class* fmat_class = nullptr;
KMRAPI hxs_class* fvec_class = nullptr;
}

namespace {

// Element count m x n, or -1 when it does not fit a 32-bit count.
int64_t element_count(int32_t m, int32_t n) {
    int64_t count = (int64_t)m * (int64_t)n;
    return count > INT32_MAX ? -1 : count;
}

// Makes room for `count` elements, keeping the first `keep` ones (the host's
// resize keeps no content, so the block is copied). 0 on failure, with the
// matrix unchanged.
int reserve(fmat* x, int32_t count, int32_t keep) {
    if (count <= x->capacity && x->values)
        return 1;
    // Grow by half at least, so that growing a row at a time stays linear.
    int64_t capacity = std::max<int64_t>(count, (int64_t)x->capacity + x->capacity / 2);
    // sysmem gives no larger block: growth stops there, not short of it.
    const int64_t most = (int64_t)std::min<uint64_t>(INT32_MAX, SIM_BLOCK_MOST / sizeof(float));
    if (count > most)
        return 0;
    capacity = std::min<int64_t>(std::max<int64_t>(capacity, 1), most);
    float* values = (float*)sysmem_newptr((size_t)capacity * sizeof(float));
    if (!values)
        return 0;
    if (x->values) {
        if (keep > 0)
            std::memcpy(values, x->values, (size_t)keep * sizeof(float));
        sysmem_freeptr(x->values);
    }
    x->values = values;
    x->capacity = (int32_t)capacity;
    return 1;
}

int32_t fmat_init(void* object, t_symbol*, short, t_atom*) {
    fmat* x = (fmat*)object;
    // Even an empty matrix has a value block, so its pointer is never null.
    x->values = (float*)sysmem_newptr(sizeof(float));
    x->m = 0;
    x->n = 0;
    x->capacity = x->values ? 1 : 0;
    x->spare = 0;
    x->onset = 0.0;
    x->duration = 0.0;
    return 0;
}

int32_t fmat_delete(void* object, t_symbol*, short, t_atom*) {
    fmat* x = (fmat*)object;
    if (x->values)
        sysmem_freeptr(x->values);
    x->values = nullptr;
    return 0;
}

int32_t fvec_delete(void* object, t_symbol*, short, t_atom*) {
    fvec* v = (fvec*)object;
    fmat* m = v->matrix;
    v->matrix = nullptr;
    if (m && --m->o.refcount <= 0)
        hxs_object_destroy(m);
    return 0;
}

int32_t fmat_class_init(hxs_class* cls) {
    return hxs_class_init(cls, sizeof(fmat), fmat_init, fmat_delete, nullptr);
}

int32_t fvec_class_init(hxs_class* cls) {
    return hxs_class_init(cls, sizeof(fvec), nullptr, fvec_delete, nullptr);
}

// Resizes to m x n (negative sizes count as 0). With keep_values the elements
// that both shapes share by index keep their values; all others hold what
// fresh memory holds, as after a reuse of the block.
void reshape(fmat* x, int32_t m, int32_t n, int keep_values) {
    if (m < 0)
        m = 0;
    if (n < 0)
        n = 0;
    int64_t count = element_count(m, n);
    if (count < 0) {
        kmrext_error(x, "matrix of %d x %d elements is too large", (int)m, (int)n);
        return;
    }
    int64_t old = element_count(x->m, x->n);
    int32_t keep = keep_values ? (int32_t)(old < count ? old : count) : 0;
    if (!reserve(x, (int32_t)count, keep)) {
        kmrext_error(x, "no memory for a matrix of %d x %d", (int)m, (int)n);
        return;
    }
    if (count > keep)
        sim_memory_pattern(x->values + keep, (size_t)(count - keep) * sizeof(float));
    x->m = m;
    x->n = n;
}

} // namespace

namespace kmr {

void install_matrix_classes() {
    if (!fmat_class)
        fmat_class = hxs_class_install_private(gensym("fmat"), fmat_class_init);
    if (!fvec_class)
        fvec_class = hxs_class_install_private(gensym("fvec"), fvec_class_init);
}

} // namespace kmr

extern "C" {

KMRAPI fmat* fmat_create(int32_t m, int32_t n) {
    fmat* x = (fmat*)hxs_object_create(fmat_class, 0, nullptr);
    if (x)
        reshape(x, m, n, 0);
    return x;
}

KMRAPI void fmat_set_m(fmat* x, int32_t m) {
    if (x)
        reshape(x, m, x->n, 1);
}

KMRAPI void fmat_set_size(fmat* x, int32_t m, int32_t n) {
    if (x)
        reshape(x, m, n, 0);
}

KMRAPI float* fmat_get_ptr(fmat* x) {
    return x ? x->values : nullptr;
}

KMRAPI int32_t fmat_get_m(const fmat* x) {
    return x ? x->m : 0;
}

KMRAPI int32_t fmat_get_n(const fmat* x) {
    return x ? x->n : 0;
}

KMRAPI fvec* fvec_create(fmat* matrix, int32_t offset, int32_t size, int32_t stride) {
    if (!matrix) {
        kmrext_error(nullptr, "vector view of no matrix");
        return nullptr;
    }
    fvec* v = (fvec*)hxs_object_create(fvec_class, 0, nullptr);
    if (!v)
        return nullptr;
    v->matrix = matrix;
    matrix->o.refcount++;
    v->offset = offset;
    v->size = size < 0 ? 0 : size;
    v->stride = stride;
    v->spare = 0;
    return v;
}

KMRAPI int32_t fvec_vector(fvec* v, float** values, int32_t* size, int32_t* stride) {
    if (!v || !v->matrix)
        return 0;
    const fmat* x = v->matrix;
    int64_t count = element_count(x->m, x->n);
    // The matrix may have shrunk since the view was made: the view never
    // reaches past its elements.
    int64_t n = v->size;
    if (v->offset < 0 || v->offset >= count)
        n = 0;
    else if (v->stride > 0)
        n = std::min<int64_t>(n, (count - 1 - v->offset) / v->stride + 1);
    else if (v->stride < 0)
        n = std::min<int64_t>(n, v->offset / -(int64_t)v->stride + 1);
    if (values)
        *values = n > 0 ? x->values + v->offset : x->values;
    if (size)
        *size = (int32_t)n;
    if (stride)
        *stride = v->stride;
    return 1;
}

KMRAPI int32_t fmat_or_slice_vector(void* object, float** values, int32_t* size, int32_t* stride) {
    hxs_object* o = (hxs_object*)object;
    if (!o || !o->cls)
        return 0;
    if (o->cls == fvec_class)
        return fvec_vector((fvec*)o, values, size, stride);
    if (o->cls != fmat_class)
        return 0;
    fmat* x = (fmat*)o;
    int32_t n, s;
    if (x->m == 1) { // one row: the row itself
        n = x->n;
        s = 1;
    } else { // the first column
        n = x->n > 0 ? x->m : 0;
        s = x->n;
    }
    if (values)
        *values = x->values;
    if (size)
        *size = n;
    if (stride)
        *stride = s;
    return 1;
}

} // extern "C"
