// Walks over the parts of a metadata document that several passes visit: the lists under one key
// anywhere in it, and the packages and package files of a Components list. Each walk serves a
// const document and a mutable one alike.
#pragma once

#include <string_view>

#include "json_value.hpp"

namespace quillmore {

// Calls `fn(list)` on every array under `listKey` anywhere in `value`; such lists are not walked
// further.
template <class Value, class Fn> void forEachList(Value& value, std::string_view listKey, Fn&& fn) {
  if (value.isArray()) {
    for (auto& item : value.items()) forEachList(item, listKey, fn);
  } else if (value.isObject()) {
    for (auto& [key, member] : value.members()) {
      if (key == listKey && member.isArray()) {
        fn(member);
      } else {
        forEachList(member, listKey, fn);
      }
    }
  }
}

// Calls `fn(component, package)` for every object at Components[].Versions[].Package.
template <class Value, class Fn> void forEachPackage(Value& components, Fn&& fn) {
  for (auto& component : components.items()) {
    auto* versions = component.find("Versions");
    if (versions == nullptr || !versions->isArray()) continue;
    for (auto& version : versions->items()) {
      auto* package = version.find("Package");
      if (package == nullptr || !package->isObject()) continue;
      fn(component, *package);
    }
  }
}

// Calls `fn(component, file)` for every element of Components[].Versions[].Package.Files[].
template <class Value, class Fn> void forEachFile(Value& components, Fn&& fn) {
  forEachPackage(components, [&](auto& component, auto& package) {
    auto* files = package.find("Files");
    if (files == nullptr || !files->isArray()) return;
    for (auto& file : files->items()) fn(component, file);
  });
}

}  // namespace quillmore
