// Built only by the test build.sim_header_fenced, which expects this to fail:
// code built like the core or a plug-in cannot include the stand-in's
// private interface.
#include "host/sim/sim.h"
