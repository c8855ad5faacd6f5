// The components of one dependency evaluation as nodes keyed by file name, joined by prioritised
// edges from each component to the components it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/payload/installable.hpp"

namespace solver::dependency {

// A working record shared by the graph, the evaluation that made it and its caller; the graph never
// owns or copies it.
using InstallablePtr = std::shared_ptr<payload::Installable>;
using payload::Installable;

struct DependencyNode;

struct DependencyEdge {
  DependencyNode* Target = nullptr;
  int64_t Priority = 0;
};

using DependencyEdges = std::pmr::vector<DependencyEdge>;

// A node and its edge lists live in their graph's arena (see DependencyGraphBuilder).
struct DependencyNode {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  DependencyNode() = default;
  explicit DependencyNode(const allocator_type& arena) : DependsOn(arena), RequiredBy(arena) {}

  std::string Filename;
  InstallablePtr Installable;  // may be null
  DependencyEdges DependsOn;
  DependencyEdges RequiredBy;
  // The cycle search's marks, kept on the node so the search needs no table of its own: the
  // search that last reached it, and its place on the current path (-1 when off it).
  uint64_t SearchMark = 0;
  int64_t PathPosition = -1;
  // The node's place among the nodes its graph has made, for tables indexed by node.
  uint32_t Ordinal = 0;
};

struct DependencyGraph {
  // A map's nodes never move, so edges point straight at them while the map changes.
  std::pmr::map<std::string, DependencyNode> Nodes;
};

// An entry of the topological sort's ready list.
struct nodeWithPriority {
  std::string Filename;
  int64_t MaxPriority = 0;
  int64_t ManifestIndex = 0;
};

// Ready order: higher MaxPriority first, then lower ManifestIndex, then the byte-wise smaller name.
bool ReadyBefore(const nodeWithPriority& a, const nodeWithPriority& b);

class DependencyGraphBuilder {
 public:
  DependencyGraphBuilder() = default;
  // The nodes move with their arena; the source is left empty and gets a new one when used.
  DependencyGraphBuilder(DependencyGraphBuilder&&) = default;
  DependencyGraphBuilder& operator=(DependencyGraphBuilder&&) = default;
  DependencyGraphBuilder(const DependencyGraphBuilder&) = delete;
  DependencyGraphBuilder& operator=(const DependencyGraphBuilder&) = delete;

  // True when a node was created; an existing node only gains an installable it lacks.
  bool AddDependencyNode(const std::string& filename, InstallablePtr installable);
  // The node of `filename`, made without an installable when missing. Its address holds until the
  // node is removed, so a caller that keeps it joins nodes without looking names up again. Names
  // given in ascending order are filed without a search.
  DependencyNode& NodeFor(const std::string& filename);
  // `from` needs `to`. An existing edge keeps the higher of the two priorities.
  common::Status AddDependencyEdge(const std::string& from, const std::string& to,
                                   int64_t priority);
  // The same between two nodes of this graph.
  void AddDependencyEdge(DependencyNode& from, DependencyNode& to, int64_t priority);
  void RemoveNode(const std::string& filename);
  // Each cycle once, as the path from its first node met; the search marks the nodes it passes.
  std::vector<std::vector<std::string>> DetectCircularDependencies();
  // Fails the given components, every cycle member and everything that needs any of them, removes
  // them from the graph and returns the failed installables found in `installables`.
  std::vector<InstallablePtr>
  CascadingCleanup(const std::vector<std::string>& initiallyFailed,
                   const std::map<std::string, InstallablePtr>& installables);
  // The same with each failed component's installable asked of `lookup` (null: it has none), so a
  // caller can make installables only for the components that fail.
  using InstallableLookup = std::function<const InstallablePtr*(const std::string&)>;
  std::vector<InstallablePtr> CascadingCleanup(const std::vector<std::string>& initiallyFailed,
                                               const InstallableLookup& lookup);
  // Dependencies first; empty when the graph holds a cycle. Writes each node's name into its
  // installable's Filename. Nodes without an installable are ordered but yield nothing.
  std::vector<InstallablePtr> TopologicalSort() const;
  std::map<std::string, InstallablePtr> GetAllComponents() const;

  const DependencyGraph& Graph() const;
  const DependencyNode* Node(const std::string& filename) const;
  bool HasNode(const std::string& filename) const { return find(filename) != nullptr; }
  size_t NodeCount() const { return Graph().Nodes.size(); }

 private:
  // Nodes and their edge lists are made one after another in one arena and freed with it at once,
  // so a large graph neither scatters its nodes over the heap nor frees them one by one. A removed
  // node's memory is kept until the graph goes. The arena moves with the graph.
  struct Storage {
    std::pmr::monotonic_buffer_resource arena{4096};
    DependencyGraph graph{std::pmr::map<std::string, DependencyNode>(&arena)};
    // Every name ever filed, its text copied into the arena, to its live node (null once removed):
    // a look-up by name reads one slot instead of comparing names down the tree.
    FlatMap<std::string_view, DependencyNode*> byName;
    uint32_t made = 0;  // nodes made, which numbers them
  };
  std::unique_ptr<Storage> storage_ = std::make_unique<Storage>();
  DependencyGraph& graph();
  Storage& storage();
  DependencyNode* find(std::string_view filename) const;
  // Numbers a node just made and files its name.
  void filed(DependencyNode& node);
  const DependencyGraph& graph() const { return Graph(); }
  uint64_t searches_ = 0;  // cycle searches run, which tells their marks apart
};

inline DependencyGraphBuilder NewDependencyGraphBuilder() { return DependencyGraphBuilder(); }

}  // namespace solver::dependency
