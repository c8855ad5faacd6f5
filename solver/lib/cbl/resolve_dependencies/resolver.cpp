#include "lib/cbl/resolve_dependencies/resolver.hpp"

#include <cassert>
#include <deque>
#include <unordered_map>
#include <unordered_set>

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
  explicit GenerationRun(GenerationPool& pool) : pool_(pool) {}

  GenerationResult run() {
    logger::Debug("resolveGeneration: starting", "generation", pool_.Generation, "seedCount",
                  pool_.SelectedIndex.size());
    // SelectedIndex is sorted by name, which gives the queue a repeatable start.
    for (const auto& [name, entry] : pool_.SelectedIndex) {
      const CandidatePoolEntry* candidate = pool_.Candidate(name);
      add(name, entry, candidate != nullptr ? candidate->Origin : ComponentOrigin::OriginTRESK);
    }
    std::vector<std::string> directFailures;
    while (!queue_.empty()) {
      const std::string& name = queue_.front()->first;
      const payload::ManifestEntry& entry = *queue_.front()->second.Entry;
      const ComponentOrigin origin = queue_.front()->second.Origin;
      queue_.pop_front();

      NeedResult minimum = EvaluateMinimumActiveVersion(name, entry, origin, pool_);
      if (!minimum.Met) {
        directFailures.push_back(name);
        logger::Debug("resolveGeneration: component failed minimum-active-version self-dependency",
                      "generation", pool_.Generation, "name", name, "origin", originNumber(origin));
      }
      for (const std::string& present : minimum.Present)
        static_cast<void>(graph_.AddDependencyEdge(name, present, 0));
      for (const Discovery& found : minimum.Discoveries) pullIn(name, found);

      GroupResult dependency = EvaluateInstallationDependency(
          entry.InstallationDependency.DependencyRequirement, origin, pool_);
      if (!dependency.Met) {
        directFailures.push_back(name);
        logger::Debug("resolveGeneration: component failed direct evaluation", "generation",
                      pool_.Generation, "name", name, "origin", originNumber(origin));
      }
      for (const Discovery& found : dependency.Discoveries) pullIn(name, found);
    }

    GenerationResult result;
    // Only the failed components get an installable, for the cleanup to mark.
    const auto installableOf =
        [this](const std::string& name) -> const dependency::InstallablePtr* {
      auto found = members_.find(name);
      if (found == members_.end()) return nullptr;
      Member& member = found->second;
      if (!member.Installable) member.Installable = makeInstallable(pool_, name, member.Entry);
      return &member.Installable;
    };
    for (const dependency::InstallablePtr& failed :
         graph_.CascadingCleanup(directFailures, installableOf)) {
      result.Failed.insert(failed->Filename);
    }
    logger::Info("resolveGeneration: cleanup complete", "generation", pool_.Generation,
                 "directFailureCount", directFailures.size(), "totalFailedCount",
                 result.Failed.size());
    for (const auto& [name, entry] : pool_.SelectedIndex) {
      if (result.Failed.count(name) == 0) continue;
      // Every picked name was added first.
      const ComponentOrigin origin = members_.at(name).Origin;
      std::string minimumText =
          BuildMinimumActiveVersionFailureMessage(name, *entry, origin, pool_, result.Failed);
      std::string dependencyText = BuildDependencyFailureMessage(
          name, entry->InstallationDependency.DependencyRequirement, origin, pool_, result.Failed);
      std::string text = minimumText;
      if (!text.empty() && !dependencyText.empty()) text += " ";
      text += dependencyText;
      if (!text.empty()) result.FailureMessages[name] = std::move(text);
    }
    result.TRESKDiscovered = std::move(treskDiscovered_);
    result.CPDiscovered = std::move(cpDiscovered_);
    return result;
  }

 private:
  // A component picked or pulled in: its entry, the origin it was first met with, and the
  // installable the cleanup marks, made only when it fails.
  struct Member {
    const payload::ManifestEntry* Entry = nullptr;
    ComponentOrigin Origin = ComponentOrigin::OriginTRESK;
    dependency::InstallablePtr Installable;
  };
  using MemberSlot = std::pair<const std::string, Member>;

  // A name met again keeps its first origin; a new one joins the graph and the queue.
  void add(const std::string& name, const payload::ManifestEntry* entry, ComponentOrigin origin) {
    auto [slot, fresh] = members_.try_emplace(name, Member{entry, origin, nullptr});
    if (!fresh) return;
    pool_.MarkDiscovered(name);
    graph_.AddDependencyNode(name, nullptr);
    queue_.push_back(&*slot);
  }

  void pullIn(const std::string& consumer, const Discovery& found) {
    add(found.Name, found.Entry, found.Origin);
    static_cast<void>(graph_.AddDependencyEdge(consumer, found.Name, 0));
    logger::Debug("resolveGeneration: discovered candidate", "generation", pool_.Generation,
                  "consumer", consumer, "discovered", found.Name, "origin",
                  originNumber(found.Origin), "viaFallback", found.ViaFallback);
    if (found.Origin == ComponentOrigin::OriginComponentPackage) {
      cpDiscovered_.insert(found.Name);
    } else {
      treskDiscovered_.insert(found.Name);
    }
    if (found.ViaFallback) cpDiscovered_.insert(found.Name);
  }

  GenerationPool& pool_;
  dependency::DependencyGraphBuilder graph_;
  std::unordered_map<std::string, Member> members_;  // its nodes are stable: the queue points in
  std::set<std::string> treskDiscovered_;
  std::set<std::string> cpDiscovered_;
  std::deque<MemberSlot*> queue_;
};

bool selectedWithOrigin(const GenerationPool& pool, const std::string& name,
                        ComponentOrigin origin) {
  if (!pool.IsPicked(name)) return false;
  const CandidatePoolEntry* candidate = pool.Candidate(name);
  return candidate != nullptr && candidate->Origin == origin;
}

// Picked names of the origin in request order (failed or not), then the surviving pulled-in ones.
std::vector<std::string> componentsFor(ComponentOrigin origin,
                                       const std::vector<std::string>& componentsSelected,
                                       const GenerationPool& pool,
                                       const std::set<std::string>& discovered,
                                       const FailedSet& failed) {
  std::vector<std::string> names;
  std::unordered_set<std::string> listed;
  for (const std::string& name : componentsSelected) {
    if (selectedWithOrigin(pool, name, origin) && listed.insert(name).second) names.push_back(name);
  }
  for (const std::string& name : discovered) {
    if (failed.count(name) == 0 && listed.insert(name).second) names.push_back(name);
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
