// The single-precision sine every build of the effect computes: the float
// nearest the true sine of the float argument, from IEEE basic arithmetic
// only, so that every C library, compiler and WebAssembly engine gives the
// same bits where the C library's sinf would differ in the last place.
#pragma once

namespace halvory {

// Correctly rounded sin(x) for every float x; NaN for NaN and infinities.
float SineF(float x);

// The same by the slow path alone (exact reduction, double-double series),
// which SineF takes wherever its quick double sum cannot settle the rounding.
float ExactSine(float x);

}  // namespace halvory
