// The data-parallel pool: per-item work in parallel, results in input order.
#pragma once

#include <cstddef>
#include <vector>

#include <tbb/parallel_for.h>

namespace quillory::engine {

// Runs fn(i) for i in [0, n) on the pool; result i lands at index i.
template <typename Result, typename Fn>
std::vector<Result> parallel_map(std::size_t n, Fn&& fn) {
    std::vector<Result> out(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { out[i] = fn(i); });
    return out;
}

}  // namespace quillory::engine
