#include "speech/diarization/offline/clustering/centroid_linkage.h"

#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <algorithm>
#include <vector>

namespace {

using Index = int32_t;

struct nan_error {};

// Points and the centroids of merged clusters, addressed by cluster id.
class CentroidDissimilarity {
 public:
  CentroidDissimilarity(const double* points, Index n, Index dim)
      : points_(points), n_(n), dim_(dim), centroids_(static_cast<size_t>(n - 1) * dim), members_(2 * n - 1, 1.0) {}

  double sqeuclidean_extended(Index i, Index j) const {
    const double* a = row(i);
    const double* b = row(j);
    double sum = 0;
    for (Index k = 0; k < dim_; ++k) {
      const double d = a[k] - b[k];
      sum = std::fma(d, d, sum);
    }
    if (std::isnan(sum)) throw nan_error{};
    return sum;
  }

  void merge(Index i, Index j, Index newId) {
    const double* a = row(i);
    const double* b = row(j);
    double* c = &centroids_[static_cast<size_t>(newId - n_) * dim_];
    const double mi = members_[i], mj = members_[j], total = mi + mj;
    for (Index k = 0; k < dim_; ++k) c[k] = std::fma(a[k], mi, b[k] * mj) / total;
    members_[newId] = total;
  }

 private:
  const double* row(Index i) const {
    return i < n_ ? points_ + static_cast<size_t>(i) * dim_ : &centroids_[static_cast<size_t>(i - n_) * dim_];
  }
  const double* points_;
  Index n_, dim_;
  std::vector<double> centroids_;
  std::vector<double> members_;
};

// The active cluster ids in ascending order. Ids that do not exist yet are linked above the
// live ones; a removed id has after[] = 0.
struct doubly_linked_list {
  explicit doubly_linked_list(Index size) : after(size + 1), before(size + 1) {
    for (Index i = 0; i < size; ++i) after[i] = i + 1, before[i + 1] = i;
  }
  void remove(Index idx) {
    if (idx == head) {
      head = after[idx];
    } else {
      after[before[idx]] = after[idx];
      before[after[idx]] = before[idx];
    }
    after[idx] = 0;
  }
  bool is_inactive(Index idx) const { return after[idx] == 0; }
  Index head = 0;
  std::vector<Index> after, before;
};

// Min-heap of ids keyed by their nearest-neighbour distance.
class binary_min_heap {
 public:
  binary_min_heap(std::vector<double>& key, Index size, Index capacity, Index offset)
      : key_(key), heapId_(capacity), heapPos_(capacity), size_(size) {
    for (Index p = 0; p < size; ++p) heapId_[p] = p + offset, heapPos_[p + offset] = p;
  }
  void heapify() {
    for (Index p = size_ / 2; p > 0;) siftDown(--p);
  }
  Index top() const { return heapId_[0]; }
  void remove(Index id) {
    --size_;
    heapPos_[heapId_[size_]] = heapPos_[id];
    heapId_[heapPos_[id]] = heapId_[size_];
    if (key(size_) <= key_[id]) siftUp(heapPos_[id]);
    else siftDown(heapPos_[id]);
  }
  void replace(Index oldId, Index newId, double value) {
    heapPos_[newId] = heapPos_[oldId];
    heapId_[heapPos_[newId]] = newId;
    const bool smaller = value <= key_[oldId];
    key_[newId] = value;
    if (smaller) siftUp(heapPos_[newId]);
    else siftDown(heapPos_[newId]);
  }
  void increased(Index id) { siftDown(heapPos_[id]); }

 private:
  double key(Index p) const { return key_[heapId_[p]]; }
  void swap(Index p, Index q) {
    std::swap(heapId_[p], heapId_[q]);
    heapPos_[heapId_[p]] = p;
    heapPos_[heapId_[q]] = q;
  }
  void siftDown(Index p) {
    for (Index q; (q = 2 * p + 1) < size_; p = q) {
      if (key(q) >= key(p)) {
        ++q;
        if (q >= size_ || key(q) >= key(p)) break;
      } else if (q + 1 < size_ && key(q + 1) < key(q)) {
        ++q;
      }
      swap(p, q);
    }
  }
  void siftUp(Index p) {
    for (Index q; p > 0 && key(p) < key(q = (p - 1) / 2); p = q) swap(p, q);
  }
  std::vector<double>& key_;
  std::vector<Index> heapId_, heapPos_;
  Index size_;
};

struct Merge {
  Index a, b;
  double distance;
};

void linkage(const double* features, Index n, Index dim, double* out) {
  CentroidDissimilarity dist(features, n, dim);
  std::vector<Index> nbr(2 * n - 2);
  std::vector<double> nbrDist(2 * n - 2);
  doubly_linked_list active(2 * n - 1);
  std::vector<Merge> merges;
  merges.reserve(n - 1);

  for (Index i = 1; i < n; ++i) {
    double best = INFINITY;
    Index bestId = 0;
    for (Index j = 0; j < i; ++j) {
      const double d = dist.sqeuclidean_extended(i, j);
      if (d < best) best = d, bestId = j;
    }
    nbrDist[i] = best, nbr[i] = bestId;
  }
  // Sets nbr[id] to the active id below `id` nearest to it (the first of equals, in list order)
  // and returns that squared distance.
  auto nearestActiveBelow = [&](Index id) {
    Index j = active.head;
    nbr[id] = j;
    double best = dist.sqeuclidean_extended(id, j);
    for (j = active.after[j]; j < id; j = active.after[j]) {
      const double d = dist.sqeuclidean_extended(id, j);
      if (d < best) best = d, nbr[id] = j;
    }
    return best;
  };
  binary_min_heap heap(nbrDist, n - 1, 2 * n - 2, 1);
  heap.heapify();

  for (Index h = n; h < 2 * n - 1; ++h) {
    Index i1 = heap.top();
    while (active.is_inactive(nbr[i1])) {
      nbrDist[i1] = nearestActiveBelow(i1);
      heap.increased(i1);
      i1 = heap.top();
    }
    const Index i2 = nbr[i1];
    active.remove(i1);
    active.remove(i2);
    merges.push_back({i1, i2, nbrDist[i1]});
    if (h < 2 * n - 2) {
      dist.merge(i1, i2, h);
      const double best = nearestActiveBelow(h);
      heap.remove(i2 < active.head ? active.head : i2);
      heap.replace(i1, h, best);
    }
  }

  std::vector<double> sizes(n - 1);
  for (Index k = 0; k < n - 1; ++k) {
    const Merge& m = merges[k];
    const Index lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
    auto size = [&](Index x) { return x < n ? 1.0 : sizes[x - n]; };
    sizes[k] = size(lo) + size(hi);
    out[4 * k] = lo;
    out[4 * k + 1] = hi;
    out[4 * k + 2] = std::sqrt(m.distance);
    out[4 * k + 3] = sizes[k];
  }
}

}  // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* features, size_t n, size_t dim, double* out,
                                                        size_t outCount) {
  if (!features || !out) return 1;
  if (n == 0) return 0;
  if (dim == 0) return 1;
  if (n >= (size_t{1} << 31) || dim >= (size_t{1} << 31)) return 2;
  if (outCount < 4 * (n - 1)) return 3;
  if (n == 1) return 0;
  // Rows are assembled apart and copied at the end, so a failure leaves `out` untouched.
  try {
    std::vector<double> rows(4 * (n - 1));
    linkage(features, static_cast<Index>(n), static_cast<Index>(dim), rows.data());
    std::copy(rows.begin(), rows.end(), out);
    return 0;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const nan_error&) {
    return 5;
  } catch (const std::length_error&) {
    return 5;
  } catch (...) {
    return 255;
  }
}
