// Agglomerative clustering of vectors with centroid linkage and Euclidean distances: the
// generic clustering algorithm for vector data (nearest-neighbour heap, no distance matrix),
// every merged cluster getting a new id.
//
// Writes n − 1 rows of [smaller id, larger id, centroid distance, size] in merge order (SciPy's
// linkage layout): ids 0 … n − 1 are the input rows, row k makes cluster n + k. Returns 0 on
// success (also for n of 0 or 1, writing nothing), 1 for a null pointer or dim 0, 2 for n or dim of
// 2^31 or more, 3 when outCount < 4·(n − 1), 4 when memory runs out, 5 for a NaN distance, 255
// for anything else; `out` is left unwritten on every non-zero status.
//
// Threading: no shared state; calls may run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* features, size_t n, size_t dim, double* out,
                                                        size_t outCount);
