// FNV-1a 64 over long texts: the task-number seed hashes a whole request body, so the hash has a
// vector path that gives the same value several times faster than the byte loop.
#pragma once

#include <cstdint>
#include <string_view>

namespace solver::engine {

inline constexpr uint64_t kFnvOffset = 14695981039346656037ull;
inline constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a 64 of `text`, continuing from `hash`.
uint64_t Fnv1a64(uint64_t hash, std::string_view text);

namespace fnv_detail {
// The byte loop, used where the vector path is missing.
uint64_t Fnv1a64Bytes(uint64_t hash, std::string_view text);
// Whether this CPU runs the vector path.
bool HasVectorPath();
// The vector path whatever the length; only where HasVectorPath().
uint64_t Fnv1a64Vector(uint64_t hash, std::string_view text);
}  // namespace fnv_detail

}  // namespace solver::engine
