// The sine in double precision, the same bits on every processor and C
// library: plain double arithmetic (no x87 instruction, no libm), within
// about half an ulp of the exact value.
#pragma once

// For |x| below 2^20 pi/2 (about 1.6e6), where the reduction by multiples of
// pi/2 is exact enough; the synthesis tables stay far below it.
double zeb_sine(double x);
