// A record made by a function straight into a container's slot.
#pragma once

#include <type_traits>

namespace solver {

// `list.emplace_back(MadeInPlace{[&] { return Record{...}; }})`: the slot is initialized from the
// conversion's result, so the record is built where it lives and never moved, which aggregates
// without constructors cannot otherwise get from emplace_back.
template <class Make> struct MadeInPlace {
  Make make;
  operator std::invoke_result_t<const Make&>() const { return make(); }  // NOLINT: implicit
};
template <class Make> MadeInPlace(Make) -> MadeInPlace<Make>;

}  // namespace solver
