#include "lib/cbl/resolve_dependencies/resolver.hpp"

#include <cassert>

#include "lib/dependency/dependency_graph.hpp"
#include "lib/logger/logger.hpp"

namespace solver::cbl::resolve_dependencies {
namespace {

int originNumber(ComponentOrigin origin) { return static_cast<int>(origin); }

// The installable shares the loaded entry instead of copying it; writes go to a private copy.
dependency::InstallablePtr makeInstallable(const GenerationPool& pool, const std::string& name,
                                           const payload::ManifestEntry* entry) {
  auto installable = std::make_shared<payload::Installable>();
  if (pool.Files) {
    installable->ManifestEntry = payload::SharedRecord<payload::ManifestEntry>(
        std::shared_ptr<const payload::ManifestEntry>(pool.Files, entry));
  } else {
    installable->ManifestEntry = *entry;
  }
  installable->Filename = name;
  return installable;
}

class GenerationRun {
 public:
  explicit GenerationRun(GenerationPool& pool) : pool_(pool), members_(pool.Slots.size()) {
    queue_.reserve(pool.Slots.size());
  }

  GenerationResult run() {
    logger::Debug("resolveGeneration: starting", "generation", pool_.Generation, "seedCount",
                  pool_.SelectedIndex.size());
    // SelectedIndex is sorted by name, which gives the queue a repeatable start.
    for (const auto& [name, slot] : pool_.SelectedIndex)
      add(slot->second.Position, slot->second.Entry, slot->second.Origin);
    std::vector<std::string> directFailures;
    for (size_t next = 0; next < queue_.size(); ++next) {
      const uint32_t position = queue_[next];
      const std::string& name = pool_.Slots[position]->first;
      const payload::ManifestEntry& entry = *members_[position].Entry;
      const ComponentOrigin origin = members_[position].Origin;

      NeedResult minimum = EvaluateMinimumActiveVersion(name, entry, origin, pool_);
      if (!minimum.Met) {
        directFailures.push_back(name);
        logger::Debug("resolveGeneration: component failed minimum-active-version self-dependency",
                      "generation", pool_.Generation, "name", name, "origin", originNumber(origin));
      }
      // Whatever is present is picked or pulled in, so it is a member.
      for (const CandidateSlot* present : minimum.Present) join(position, present->second.Position);
      for (const Discovery& found : minimum.Discoveries) pullIn(position, found);

      discoveries_.clear();
      if (!EvaluateInstallationDependency(entry.InstallationDependency.DependencyRequirement,
                                          origin, pool_, discoveries_)) {
        directFailures.push_back(name);
        logger::Debug("resolveGeneration: component failed direct evaluation", "generation",
                      pool_.Generation, "name", name, "origin", originNumber(origin));
      }
      for (const Discovery& found : discoveries_) pullIn(position, found);
    }
    GenerationResult result;
    // Only the failed components get an installable, for the cleanup to mark.
    const auto installableOf =
        [this](const std::string& name) -> const dependency::InstallablePtr* {
      Member* member = memberOf(name);
      if (member == nullptr) return nullptr;
      if (!member->Installable) member->Installable = makeInstallable(pool_, name, member->Entry);
      return &member->Installable;
    };
    for (const dependency::InstallablePtr& failed :
         graph_.CascadingCleanup(directFailures, installableOf)) {
      result.Failed.insert(failed->Filename);
    }
    logger::Info("resolveGeneration: cleanup complete", "generation", pool_.Generation,
                 "directFailureCount", directFailures.size(), "totalFailedCount",
                 result.Failed.size());
    for (const auto& [name, slot] : pool_.SelectedIndex) {
      if (result.Failed.count(name) == 0) continue;
      // Every picked name was added first.
      const payload::ManifestEntry* entry = slot->second.Entry;
      const ComponentOrigin origin = members_[slot->second.Position].Origin;
      std::string minimumText =
          BuildMinimumActiveVersionFailureMessage(name, *entry, origin, pool_, result.Failed);
      std::string dependencyText = BuildDependencyFailureMessage(
          name, entry->InstallationDependency.DependencyRequirement, origin, pool_, result.Failed);
      std::string text = minimumText;
      if (!text.empty() && !dependencyText.empty()) text += " ";
      text += dependencyText;
      if (!text.empty()) result.FailureMessages[name] = std::move(text);
    }
    // Positions follow the pool's name order, so the lists come out sorted.
    for (size_t position = 0; position < members_.size(); ++position) {
      const Member& member = members_[position];
      if (member.PulledInForTRESK) result.TRESKDiscovered.push_back(pool_.Slots[position]);
      if (member.PulledInForCP) result.CPDiscovered.push_back(pool_.Slots[position]);
    }
    return result;
  }

 private:
  // A candidate picked or pulled in (Entry set): the entry and origin it was first met with, its
  // graph node, the records it was pulled in for, and the installable the cleanup marks, made only
  // when it fails.
  struct Member {
    const payload::ManifestEntry* Entry = nullptr;
    ComponentOrigin Origin = ComponentOrigin::OriginTRESK;
    dependency::DependencyNode* Node = nullptr;
    bool PulledInForTRESK = false;
    bool PulledInForCP = false;
    dependency::InstallablePtr Installable;
  };

  Member* memberOf(const std::string& name) {
    const CandidatePoolEntry* candidate = pool_.Candidate(name);
    if (candidate == nullptr) return nullptr;
    Member& member = members_[candidate->Position];
    return member.Entry == nullptr ? nullptr : &member;
  }

  // A candidate met again keeps its first origin; a new one joins the graph and the queue.
  Member& add(uint32_t position, const payload::ManifestEntry* entry, ComponentOrigin origin) {
    Member& member = members_[position];
    if (member.Entry != nullptr) return member;
    CandidateSlot& slot = *pool_.Slots[position];
    member.Entry = entry;
    member.Origin = origin;
    pool_.MarkDiscovered(slot.second);
    member.Node = &graph_.NodeFor(slot.first);
    queue_.push_back(position);
    return member;
  }

  // `from` needs `to`, both members.
  void join(uint32_t from, uint32_t to) {
    graph_.AddDependencyEdge(*members_[from].Node, *members_[to].Node, 0);
  }

  void pullIn(uint32_t consumer, const Discovery& found) {
    Member& member = add(found.Slot->second.Position, found.Entry(), found.Origin);
    join(consumer, found.Slot->second.Position);
    logger::Debug("resolveGeneration: discovered candidate", "generation", pool_.Generation,
                  "consumer", pool_.Slots[consumer]->first, "discovered", found.Name(), "origin",
                  originNumber(found.Origin), "viaFallback", found.ViaFallback);
    if (found.Origin == ComponentOrigin::OriginComponentPackage) {
      member.PulledInForCP = true;
    } else {
      member.PulledInForTRESK = true;
    }
    if (found.ViaFallback) member.PulledInForCP = true;
  }

  GenerationPool& pool_;
  dependency::DependencyGraphBuilder graph_;
  std::vector<Member> members_;         // by candidate Position; the table never grows
  std::vector<uint32_t> queue_;         // positions in the order they joined
  std::vector<Discovery> discoveries_;  // what the current component's dependency pulls in
};

bool selectedWithOrigin(const GenerationPool& pool, const std::string& name,
                        ComponentOrigin origin) {
  auto picked = pool.SelectedIndex.find(name);
  return picked != pool.SelectedIndex.end() && picked->second->second.Origin == origin;
}

// Picked names of the origin in request order (failed or not), then the surviving pulled-in ones.
std::vector<std::string> componentsFor(ComponentOrigin origin,
                                       const std::vector<std::string>& componentsSelected,
                                       const GenerationPool& pool,
                                       const std::vector<const CandidateSlot*>& discovered,
                                       const FailedSet& failed) {
  std::vector<std::string> names;
  // One slot per name, so a name is listed once its slot is.
  std::vector<bool> listed(pool.Slots.size());
  for (const std::string& name : componentsSelected) {
    auto picked = pool.SelectedIndex.find(name);
    if (picked == pool.SelectedIndex.end() || picked->second->second.Origin != origin) continue;
    if (const uint32_t position = picked->second->second.Position; !listed[position]) {
      listed[position] = true;
      names.push_back(name);
    }
  }
  // The discovered names are distinct already.
  for (const CandidateSlot* slot : discovered) {
    if (!listed[slot->second.Position] && failed.count(slot->first) == 0)
      names.push_back(slot->first);
  }
  return names;
}

}  // namespace

GenerationResult resolveGeneration(GenerationPool& pool) { return GenerationRun(pool).run(); }

ResolveDependenciesResponseMember
buildTRESKMember(const ResolveDependenciesMember& member,
                 const std::vector<std::string>& componentsSelected, const GenerationPool& pool,
                 const GenerationResult& result) {
  // A failed Tresk pick stays listed and no failure is reported for it: the firmware manager shows
  // Tresk failures through the component-package record only.
  return {member.ServerGeneration,
          member.BaseBundleTRESKId,
          componentsFor(ComponentOrigin::OriginTRESK, componentsSelected, pool,
                        result.TRESKDiscovered, result.Failed),
          {}};
}

ResolveDependenciesResponseMember buildCPMember(const ResolveDependenciesMember& member,
                                                const std::string& generation,
                                                const std::vector<std::string>& componentsSelected,
                                                const GenerationPool& pool,
                                                const GenerationResult& result) {
  ResolveDependenciesResponseMember record{generation,
                                           member.BaseBundleTRESKId,
                                           componentsFor(ComponentOrigin::OriginComponentPackage,
                                                         componentsSelected, pool,
                                                         result.CPDiscovered, result.Failed),
                                           {}};
  for (const std::string& name : componentsSelected) {
    if (!selectedWithOrigin(pool, name, ComponentOrigin::OriginComponentPackage) ||
        result.Failed.count(name) == 0) {
      continue;
    }
    auto text = result.FailureMessages.find(name);
    record.DependencyFailures.push_back(
        {name, text == result.FailureMessages.end() ? "" : text->second});
  }
  return record;
}

common::Result<std::vector<ResolveDependenciesResponseMember>>
Resolve(const std::vector<std::string>& componentsSelected,
        const std::vector<ResolveDependenciesMember>& members) {
  common::Result<GenerationPools> pools = BuildGenerationPools(componentsSelected, members);
  if (!pools.ok()) {
    logger::Error("Resolve: failed to build generation pools", "error", pools.error());
    return std::move(pools).error();
  }
  const ResolveDependenciesMember* packages = nullptr;
  for (const ResolveDependenciesMember& member : members) {
    if (member.ServerGeneration.empty()) packages = &member;
  }
  std::vector<ResolveDependenciesResponseMember> answer;
  for (const ResolveDependenciesMember& member : members) {
    if (member.ServerGeneration.empty()) continue;
    auto pool = pools->Pools.find(member.ServerGeneration);
    assert(pool != pools->Pools.end());  // one pool per member with a generation
    const GenerationResult result = resolveGeneration(pool->second);
    answer.push_back(buildTRESKMember(member, componentsSelected, pool->second, result));
    logger::Info("Resolve: assembled TRESK member", "generation", member.ServerGeneration,
                 "baseBundleTRESKId", member.BaseBundleTRESKId, "selectedCount",
                 answer.back().ComponentsSelected.size(), "failureCount",
                 answer.back().DependencyFailures.size());
    if (packages != nullptr) {
      answer.push_back(buildCPMember(*packages, member.ServerGeneration, componentsSelected,
                                     pool->second, result));
      logger::Info("Resolve: assembled CP member", "generation", member.ServerGeneration,
                   "baseBundleTRESKId", packages->BaseBundleTRESKId, "selectedCount",
                   answer.back().ComponentsSelected.size(), "failureCount",
                   answer.back().DependencyFailures.size());
    }
  }
  logger::Info("Resolve: completed", "responseMemberCount", answer.size());
  return answer;
}

}  // namespace solver::cbl::resolve_dependencies
