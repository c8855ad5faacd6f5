#include "lib/dependency/dependency_graph.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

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

DependencyGraph& DependencyGraphBuilder::graph() {
  if (!storage_) storage_ = std::make_unique<Storage>();
  return storage_->graph;
}

const DependencyNode* DependencyGraphBuilder::Node(const std::string& filename) const {
  auto found = graph().Nodes.find(filename);
  return found == graph().Nodes.end() ? nullptr : &found->second;
}

bool DependencyGraphBuilder::AddDependencyNode(const std::string& filename,
                                               InstallablePtr installable) {
  auto found = graph().Nodes.lower_bound(filename);
  if (found != graph().Nodes.end() && found->first == filename) {
    if (installable && !found->second.Installable) {
      found->second.Installable = std::move(installable);
      logger::Debug("AddDependencyNode: Updated existing node with installable", "filename",
                    filename);
    }
    return false;
  }
  DependencyNode& node = graph().Nodes.try_emplace(found, filename)->second;
  node.Filename = filename;
  node.Installable = std::move(installable);
  return true;
}

DependencyNode& DependencyGraphBuilder::NodeFor(const std::string& filename) {
  // Hinted at the end, so names given in ascending order are filed without a search.
  const size_t before = graph().Nodes.size();
  auto slot = graph().Nodes.try_emplace(graph().Nodes.end(), filename);
  if (graph().Nodes.size() != before) slot->second.Filename = filename;
  return slot->second;
}

common::Status DependencyGraphBuilder::AddDependencyEdge(const std::string& from,
                                                         const std::string& to, int64_t priority) {
  auto source = graph().Nodes.find(from);
  auto target = graph().Nodes.find(to);
  std::string problem;
  if (source == graph().Nodes.end()) {
    problem = "source node '" + from + "' does not exist in dependency graph";
  } else if (target == graph().Nodes.end()) {
    problem = "target node '" + to + "' does not exist in dependency graph";
  }
  if (!problem.empty()) {
    common::Error error(problem);
    logger::Error("AddDependencyEdge failed", "error", error);
    return error;
  }
  AddDependencyEdge(source->second, target->second, priority);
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
  // A heap under the ready order pops exactly what sorting the whole ready list after every step
  // would put first: the order is total, since file names are unique. Entries carry their node, so
  // popping one needs no look-up by name.
  struct Ready {
    nodeWithPriority key;
    const DependencyNode* node;
  };
  auto later = [](const Ready& a, const Ready& b) { return ReadyBefore(b.key, a.key); };
  std::vector<Ready> ready;
  ready.reserve(graph().Nodes.size());

  std::unordered_map<const DependencyNode*, size_t> pending;
  pending.reserve(graph().Nodes.size());
  auto push = [&](const DependencyNode& node) {
    Ready entry{{node.Filename, 0, node.Installable ? node.Installable->ManifestIndex : 0}, &node};
    for (const DependencyEdge& edge : node.RequiredBy) {
      entry.key.MaxPriority = std::max(entry.key.MaxPriority, edge.Priority);
    }
    ready.push_back(std::move(entry));
    std::push_heap(ready.begin(), ready.end(), later);
  };
  for (const auto& [name, node] : graph().Nodes) {
    pending[&node] = node.DependsOn.size();
    if (node.DependsOn.empty()) push(node);
  }

  std::vector<InstallablePtr> out;
  out.reserve(graph().Nodes.size());
  size_t processed = 0;
  while (!ready.empty()) {
    std::pop_heap(ready.begin(), ready.end(), later);
    const DependencyNode* node = ready.back().node;
    ready.pop_back();
    ++processed;
    if (node->Installable) {
      node->Installable->Filename = node->Filename;
      out.push_back(node->Installable);
    }
    for (const DependencyEdge& edge : node->RequiredBy) {
      if (--pending[edge.Target] == 0) push(*edge.Target);
    }
  }

  if (processed == graph().Nodes.size()) {
    logger::Debug("TopologicalSort: Successfully sorted components", "count", out.size());
    return out;
  }
  std::vector<std::string> unprocessed;
  for (const auto& [name, node] : graph().Nodes) {
    if (pending[&node] != 0) unprocessed.push_back(name);
  }
  logger::Error("TopologicalSort: Graph contains cycles - unable to process nodes",
                "unprocessedCount", unprocessed.size(), "totalNodes", graph().Nodes.size());
  logger::Error("TopologicalSort: Unprocessed nodes (likely in cycle)", "nodes", unprocessed);
  return {};
}

std::map<std::string, InstallablePtr> DependencyGraphBuilder::GetAllComponents() const {
  std::map<std::string, InstallablePtr> out;
  for (const auto& [name, node] : graph().Nodes) out.emplace(name, node.Installable);
  return out;
}

}  // namespace solver::dependency
