// Container recognisers shared by the generic encoders (JSON binding, structured log values).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace common::traits {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};

// Texts whatever their allocator (std::string, or one kept in an arena).
template <class T> struct IsText : std::false_type {};
template <class A>
struct IsText<std::basic_string<char, std::char_traits<char>, A>> : std::true_type {};

// Maps keyed by text, ordered or hashed.
template <class T> struct IsStringMap : std::false_type {};
template <class K, class T, class C, class A>
struct IsStringMap<std::map<K, T, C, A>> : IsText<K> {};
template <class K, class T, class H, class E, class A>
struct IsStringMap<std::unordered_map<K, T, H, E, A>> : IsText<K> {};

// Maps keyed by text whose order is the texts' bytes, as they are written out.
template <class T> struct IsByteOrderedMap : std::false_type {};
template <class K, class T, class A>
struct IsByteOrderedMap<std::map<K, T, std::less<K>, A>> : IsText<K> {};
template <class K, class T, class A>
struct IsByteOrderedMap<std::map<K, T, std::less<>, A>> : IsText<K> {};

template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

}  // namespace common::traits
