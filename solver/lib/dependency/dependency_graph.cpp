#include "lib/dependency/dependency_graph.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <set>

#include "lib/logger/logger.hpp"

namespace solver::dependency {

namespace {

constexpr const char* kUnmetDependencies = "UnMetDependencies";
constexpr const char* kDependencyNeedsReboot = "DependencyNeedsReboot";

// Names are unique in a graph and edges only ever lead to its live nodes, so a node's address
// stands for its name.
DependencyEdge* findEdgeTo(DependencyEdges& edges, const DependencyNode* node) {
  for (DependencyEdge& edge : edges) {
    if (edge.Target == node) return &edge;
  }
  return nullptr;
}

void dropEdgesTo(DependencyEdges& edges, const DependencyNode* node) {
  edges.erase(std::remove_if(edges.begin(), edges.end(),
                             [node](const DependencyEdge& edge) { return edge.Target == node; }),
              edges.end());
}

// A node of the install ordering with its place in the ready order.
struct Keyed {
  int64_t maxPriority;
  int64_t manifestIndex;
  const DependencyNode* node;
};

bool before(const Keyed& a, const Keyed& b) {  // ReadyBefore
  if (a.maxPriority != b.maxPriority) return a.maxPriority > b.maxPriority;
  if (a.manifestIndex != b.manifestIndex) return a.manifestIndex < b.manifestIndex;
  return a.node->Filename < b.node->Filename;
}

// Sorts in the ready order. When priorities and indexes each span less than 2^32, the two are
// one number sorted by its bytes in a pass per byte that tells any apart, so the cost per node does
// not grow with the graph, and only nodes equal in both are compared by name.
void sortReadyOrder(std::vector<Keyed>& nodes) {
  if (nodes.size() < 2) return;
  auto [lowPriority, highPriority] =
      std::minmax_element(nodes.begin(), nodes.end(), [](const Keyed& a, const Keyed& b) {
        return a.maxPriority < b.maxPriority;
      });
  auto [lowIndex, highIndex] =
      std::minmax_element(nodes.begin(), nodes.end(), [](const Keyed& a, const Keyed& b) {
        return a.manifestIndex < b.manifestIndex;
      });
  const uint64_t top = static_cast<uint64_t>(highPriority->maxPriority);
  const uint64_t least = static_cast<uint64_t>(lowIndex->manifestIndex);
  if (top - static_cast<uint64_t>(lowPriority->maxPriority) > UINT32_MAX ||
      static_cast<uint64_t>(highIndex->manifestIndex) - least > UINT32_MAX) {
    std::sort(nodes.begin(), nodes.end(), before);
    return;
  }
  // Higher priority first, then lower index.
  auto keyOf = [top, least](const Keyed& node) {
    return (top - static_cast<uint64_t>(node.maxPriority)) << 32 |
           (static_cast<uint64_t>(node.manifestIndex) - least);
  };
  std::vector<std::pair<uint64_t, Keyed>> keyed;
  keyed.reserve(nodes.size());
  for (const Keyed& node : nodes) keyed.emplace_back(keyOf(node), node);
  std::vector<std::pair<uint64_t, Keyed>> sorted(keyed.size());
  for (unsigned shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 257> start{};
    for (const auto& entry : keyed) ++start[((entry.first >> shift) & 0xFF) + 1];
    if (*std::max_element(start.begin(), start.end()) == keyed.size()) continue;  // all alike
    for (size_t digit = 1; digit < start.size(); ++digit) start[digit] += start[digit - 1];
    for (const auto& entry : keyed) sorted[start[(entry.first >> shift) & 0xFF]++] = entry;
    keyed.swap(sorted);
  }
  for (size_t at = 0; at < keyed.size(); ++at) nodes[at] = keyed[at].second;
  // Runs equal in priority and index, by name.
  for (size_t first = 0; first < keyed.size();) {
    size_t end = first + 1;
    while (end < keyed.size() && keyed[end].first == keyed[first].first) ++end;
    if (end - first > 1) std::sort(nodes.begin() + first, nodes.begin() + end, before);
    first = end;
  }
}

}  // namespace

bool ReadyBefore(const nodeWithPriority& a, const nodeWithPriority& b) {
  if (a.MaxPriority != b.MaxPriority) return a.MaxPriority > b.MaxPriority;
  if (a.ManifestIndex != b.ManifestIndex) return a.ManifestIndex < b.ManifestIndex;
  return a.Filename < b.Filename;  // std::string compares bytes as unsigned
}

const DependencyGraph& DependencyGraphBuilder::Graph() const {
  static const DependencyGraph kEmpty;  // a moved-from builder's
  return storage_ ? storage_->graph : kEmpty;
}

DependencyGraphBuilder::Storage& DependencyGraphBuilder::storage() {
  if (!storage_) storage_ = std::make_unique<Storage>();
  return *storage_;
}

DependencyGraph& DependencyGraphBuilder::graph() { return storage().graph; }

DependencyNode* DependencyGraphBuilder::find(std::string_view filename) const {
  if (!storage_) return nullptr;
  const auto* found = storage_->byName.find(filename);
  return found == nullptr ? nullptr : found->second;
}

void DependencyGraphBuilder::filed(DependencyNode& node) {
  Storage& held = storage();
  node.Ordinal = held.made++;
  if (const auto* known = held.byName.find(node.Filename)) {
    held.byName.try_emplace(known->first).first->second = &node;  // a name removed before
    return;
  }
  // The node's own name goes with the node: the table views a copy that lasts as long as the graph.
  char* text = static_cast<char*>(held.arena.allocate(node.Filename.size() + 1, 1));
  node.Filename.copy(text, node.Filename.size());
  held.byName.try_emplace(std::string_view(text, node.Filename.size()), &node);
}

const DependencyNode* DependencyGraphBuilder::Node(const std::string& filename) const {
  return find(filename);
}

bool DependencyGraphBuilder::AddDependencyNode(const std::string& filename,
                                               InstallablePtr installable) {
  if (DependencyNode* found = find(filename)) {
    if (installable && !found->Installable) {
      found->Installable = std::move(installable);
      logger::Debug("AddDependencyNode: Updated existing node with installable", "filename",
                    filename);
    }
    return false;
  }
  // Names mostly come in ascending order: one past the last is filed at the end without a search.
  auto& nodes = graph().Nodes;
  const auto hint =
      nodes.empty() || nodes.rbegin()->first < filename ? nodes.end() : nodes.lower_bound(filename);
  DependencyNode& node = nodes.try_emplace(hint, filename)->second;
  node.Filename = filename;
  node.Installable = std::move(installable);
  filed(node);
  return true;
}

DependencyNode& DependencyGraphBuilder::NodeFor(const std::string& filename) {
  if (DependencyNode* found = find(filename)) return *found;
  // Hinted at the end, so names given in ascending order are filed without a search.
  DependencyNode& node = graph().Nodes.try_emplace(graph().Nodes.end(), filename)->second;
  node.Filename = filename;
  filed(node);
  return node;
}

common::Status DependencyGraphBuilder::AddDependencyEdge(const std::string& from,
                                                         const std::string& to, int64_t priority) {
  DependencyNode* source = find(from);
  DependencyNode* target = find(to);
  std::string problem;
  if (source == nullptr) {
    problem = "source node '" + from + "' does not exist in dependency graph";
  } else if (target == nullptr) {
    problem = "target node '" + to + "' does not exist in dependency graph";
  }
  if (!problem.empty()) {
    common::Error error(problem);
    logger::Error("AddDependencyEdge failed", "error", error);
    return error;
  }
  AddDependencyEdge(*source, *target, priority);
  return common::okStatus();
}

void DependencyGraphBuilder::AddDependencyEdge(DependencyNode& from, DependencyNode& to,
                                               int64_t priority) {
  if (DependencyEdge* existing = findEdgeTo(from.DependsOn, &to)) {
    if (existing->Priority < priority) {
      const int64_t old = existing->Priority;
      existing->Priority = priority;
      if (DependencyEdge* back = findEdgeTo(to.RequiredBy, &from)) back->Priority = priority;
      logger::Debug("AddDependencyEdge: Edge already exists, updating priority", "from",
                    from.Filename, "to", to.Filename, "oldPriority", old, "newPriority", priority);
    } else {
      logger::Debug(
          "AddDependencyEdge: Edge already exists, not updating (new priority not higher)", "from",
          from.Filename, "to", to.Filename, "currentPriority", existing->Priority, "newPriority",
          priority);
    }
    return;
  }
  from.DependsOn.push_back({&to, priority});
  to.RequiredBy.push_back({&from, priority});
  logger::Debug("AddDependencyEdge: Added new edge", "from", from.Filename, "to", to.Filename,
                "priority", priority);
}

void DependencyGraphBuilder::RemoveNode(const std::string& filename) {
  auto found = graph().Nodes.find(filename);
  if (found == graph().Nodes.end()) {
    logger::Debug("RemoveNode: Node does not exist in graph (already removed or never added)",
                  "filename", filename);
    return;
  }
  DependencyNode* node = &found->second;
  // A self edge appears in both lists; the node goes with its own, so skip it.
  for (const DependencyEdge& edge : node->RequiredBy) {
    if (edge.Target != node) dropEdgesTo(edge.Target->DependsOn, node);
  }
  for (const DependencyEdge& edge : node->DependsOn) {
    if (edge.Target != node) dropEdgesTo(edge.Target->RequiredBy, node);
  }
  storage().byName.try_emplace(filename).first->second = nullptr;
  graph().Nodes.erase(found);
}

std::vector<std::vector<std::string>> DependencyGraphBuilder::DetectCircularDependencies() {
  // Depth-first over DependsOn with an explicit stack, so long dependency chains cannot exhaust the
  // thread's stack.
  struct Frame {
    DependencyNode* node;
    size_t nextEdge;
  };
  const uint64_t mark = ++searches_;
  std::vector<std::vector<std::string>> cycles;
  std::vector<const DependencyNode*> path;
  std::vector<Frame> stack;

  auto enter = [&](DependencyNode* node) {
    node->SearchMark = mark;
    node->PathPosition = static_cast<int64_t>(path.size());
    path.push_back(node);
    stack.push_back({node, 0});
  };

  for (auto& entry : graph().Nodes) {
    if (entry.second.SearchMark == mark) continue;
    enter(&entry.second);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.nextEdge < frame.node->DependsOn.size()) {
        DependencyNode* target = frame.node->DependsOn[frame.nextEdge++].Target;
        if (target->SearchMark != mark) {
          enter(target);
        } else if (target->PathPosition >= 0) {
          std::vector<std::string>& cycle = cycles.emplace_back();
          for (auto member = path.begin() + target->PathPosition; member != path.end(); ++member)
            cycle.push_back((*member)->Filename);
        }
        continue;
      }
      frame.node->PathPosition = -1;
      path.pop_back();
      stack.pop_back();
    }
  }
  return cycles;
}

std::vector<InstallablePtr> DependencyGraphBuilder::CascadingCleanup(
    const std::vector<std::string>& initiallyFailed,
    const std::map<std::string, InstallablePtr>& installables) {
  return CascadingCleanup(initiallyFailed, [&](const std::string& name) -> const InstallablePtr* {
    auto found = installables.find(name);
    return found == installables.end() ? nullptr : &found->second;
  });
}

std::vector<InstallablePtr>
DependencyGraphBuilder::CascadingCleanup(const std::vector<std::string>& initiallyFailed,
                                         const InstallableLookup& lookup) {
  const auto cycles = DetectCircularDependencies();
  if (!cycles.empty()) {
    logger::Warn("CascadingCleanup: Detected circular dependencies", "count", cycles.size());
    for (size_t i = 0; i < cycles.size(); ++i) {
      logger::Warn("CascadingCleanup: Cycle detected", "cycleNumber", i + 1, "cycle", cycles[i]);
    }
  }

  std::set<std::string> failed;
  std::deque<std::string> work;
  std::vector<std::string> order;  // failed names in the order they joined the set
  auto join = [&](const std::string& name) {
    if (!failed.insert(name).second) return;
    work.push_back(name);
    order.push_back(name);
  };
  for (const std::string& name : initiallyFailed) join(name);
  for (const auto& cycle : cycles) {
    for (const std::string& name : cycle) join(name);
  }
  if (!failed.empty())
    logger::Debug("CascadingCleanup: Starting with initially failed components", "count",
                  failed.size());

  while (!work.empty()) {
    const std::string name = std::move(work.front());
    work.pop_front();
    if (const InstallablePtr* found = lookup(name); found != nullptr && *found) {
      payload::Installable& installable = **found;
      installable.HasFailedDependency = true;
      installable.IsInstallable = false;
      if (installable.IsInstallableReason != kDependencyNeedsReboot)
        installable.IsInstallableReason = kUnmetDependencies;
      logger::Debug("CascadingCleanup: Marked as failed (cascading failure)", "component", name,
                    "reason", installable.IsInstallableReason);
    }
    if (const DependencyNode* node = Node(name)) {
      for (const DependencyEdge& edge : node->RequiredBy) join(edge.Target->Filename);
    }
  }

  for (const std::string& name : order) RemoveNode(name);

  std::vector<InstallablePtr> out;
  for (const std::string& name : order) {
    if (const InstallablePtr* found = lookup(name)) out.push_back(*found);
  }
  if (!out.empty()) {
    logger::Debug("CascadingCleanup: Total components marked as failed and removed from graph",
                  "count", out.size());
  }
  return out;
}

std::vector<InstallablePtr> DependencyGraphBuilder::TopologicalSort() const {
  // Each step takes the ready node first in the ready order. A node's place in that order never
  // changes and the order is total (file names are unique), so the nodes are ranked once, and the
  // ready nodes are a set of ranks whose least is found a word of 64 ranks at a time: where a heap
  // of ready nodes costs more per step the more nodes are ready at once, a step here does not.
  const size_t count = graph().Nodes.size();
  std::vector<Keyed> ranked;
  ranked.reserve(count);
  // Per node (by ordinal): the dependencies not yet ordered, and its rank.
  const size_t made = storage_ ? storage_->made : 0;
  std::vector<size_t> pending(made);
  std::vector<uint32_t> rank(made);
  for (const auto& [name, node] : graph().Nodes) {
    Keyed entry{0, node.Installable ? node.Installable->ManifestIndex : 0, &node};
    for (const DependencyEdge& edge : node.RequiredBy)
      entry.maxPriority = std::max(entry.maxPriority, edge.Priority);
    ranked.push_back(entry);
    pending[node.Ordinal] = node.DependsOn.size();
  }
  sortReadyOrder(ranked);
  for (size_t at = 0; at < count; ++at) rank[ranked[at].node->Ordinal] = static_cast<uint32_t>(at);

  // The ready ranks: a bit per rank, and a bit per word of them that has one set.
  std::vector<uint64_t> readyBits((count + 63) / 64);
  std::vector<uint64_t> readyWords((readyBits.size() + 63) / 64);
  auto ready = [&](const DependencyNode& node) {
    const uint32_t at = rank[node.Ordinal];
    readyBits[at / 64] |= uint64_t{1} << (at % 64);
    readyWords[at / 4096] |= uint64_t{1} << ((at / 64) % 64);
  };
  size_t firstWords = 0;  // the words of readyWords before it are all clear
  auto takeFirst = [&]() -> const DependencyNode* {
    while (firstWords < readyWords.size() && readyWords[firstWords] == 0) ++firstWords;
    if (firstWords == readyWords.size()) return nullptr;
    const size_t word =
        firstWords * 64 + static_cast<size_t>(__builtin_ctzll(readyWords[firstWords]));
    const size_t at = word * 64 + static_cast<size_t>(__builtin_ctzll(readyBits[word]));
    readyBits[word] &= readyBits[word] - 1;
    if (readyBits[word] == 0) readyWords[word / 64] &= ~(uint64_t{1} << (word % 64));
    return ranked[at].node;
  };
  for (const Keyed& entry : ranked) {
    if (entry.node->DependsOn.empty()) ready(*entry.node);
  }

  std::vector<InstallablePtr> out;
  out.reserve(count);
  size_t processed = 0;
  while (const DependencyNode* node = takeFirst()) {
    ++processed;
    if (node->Installable) {
      node->Installable->Filename = node->Filename;
      out.push_back(node->Installable);
    }
    for (const DependencyEdge& edge : node->RequiredBy) {
      if (--pending[edge.Target->Ordinal] == 0) {
        ready(*edge.Target);
        // A node made ready may rank before every other ready one.
        firstWords = std::min<size_t>(firstWords, rank[edge.Target->Ordinal] / 4096);
      }
    }
  }

  if (processed == count) {
    logger::Debug("TopologicalSort: Successfully sorted components", "count", out.size());
    return out;
  }
  std::vector<std::string> unprocessed;
  for (const auto& [name, node] : graph().Nodes) {
    if (pending[node.Ordinal] != 0) unprocessed.push_back(name);
  }
  logger::Error("TopologicalSort: Graph contains cycles - unable to process nodes",
                "unprocessedCount", unprocessed.size(), "totalNodes", graph().Nodes.size());
  logger::Error("TopologicalSort: Unprocessed nodes (likely in cycle)", "nodes", unprocessed);
  return {};
}

std::map<std::string, InstallablePtr> DependencyGraphBuilder::GetAllComponents() const {
  std::map<std::string, InstallablePtr> out;
  // In key order: each is filed at the end without a search.
  for (const auto& [name, node] : graph().Nodes)
    out.emplace_hint(out.end(), name, node.Installable);
  return out;
}

}  // namespace solver::dependency
