// Built only by the tests build.embed_header_fenced*, which expect this to
// fail: code built like the core or a plug-in cannot include the embedding
// API, neither by its own name (its folder is on no plug-in's path) nor by
// its path in the tree (the header stops it).
#if defined(ZEB_PROBE_FULL_PATH)
#include "host/embed/include/embed/embed.h"
#else
#include "embed/embed.h"
#endif
