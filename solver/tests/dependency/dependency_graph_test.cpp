/*
 * Builds small dependency graphs and checks node and edge bookkeeping, cycle detection, cascading
 * cleanup, sorting and moves. An edge from X to Y means that X needs Y; it is stored in two
 * halves, in DependsOn of X and in RequiredBy of Y. Sorting puts what is needed first, whereas a
 * failure travels the other way, from a needed component to those that need it. Tests and graph
 * share installables through pointers, so flags and names set by the graph can be read back from
 * the test's own map. The last test compares the sort on a large generated graph with a simple
 * step-by-step simulation.
 */
#include "lib/dependency/dependency_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "dependency/component_fixtures.hpp"

namespace solver::dependency {
namespace {

using testing::MakeComponent;

// Returned as a shared pointer so that a test can keep hold of the object it files in the graph
// and see what the graph writes to it.
InstallablePtr component(const std::string& name, int64_t manifestIndex = 0) {
  return std::make_shared<payload::Installable>(
      MakeComponent({.name = name, .manifestIndex = manifestIndex}));
}

// Dereferences each pointer unchecked, so it relies on results that hold no null installables.
std::vector<std::string> names(const std::vector<InstallablePtr>& installables) {
  std::vector<std::string> out;
  for (const auto& installable : installables) out.push_back(installable->Filename);
  return out;
}

// Renders an edge as "b:5", the node at the far end and the priority. For DependsOn the far end is
// the needed node; for RequiredBy it is the one that needs it.
std::vector<std::string> edgeNames(const DependencyEdges& edges) {
  std::vector<std::string> out;
  for (const auto& edge : edges)
    out.push_back(edge.Target->Filename + ":" + std::to_string(edge.Priority));
  return out;
}

// X needs Y, Y needs Z.
struct Chain {
  DependencyGraphBuilder graph;
  std::map<std::string, InstallablePtr> installables;
  Chain() {
    for (const char* name : {"X", "Y", "Z"}) {
      installables[name] = component(name);
      // The map and the graph hold the same object, and the node is filed before any edge because
      // adding an edge by name fails when a node is missing.
      graph.AddDependencyNode(name, installables[name]);
    }
    // A fatal ASSERT cannot be used in a constructor, since it returns from the function, so these
    // stay EXPECT.
    EXPECT_TRUE(graph.AddDependencyEdge("X", "Y", 0));
    EXPECT_TRUE(graph.AddDependencyEdge("Y", "Z", 0));
  }
};

TEST(DependencyGraphTest, NodesKeepTheirFirstInstallable) {
  DependencyGraphBuilder graph;
  EXPECT_TRUE(graph.AddDependencyNode("a", nullptr));
  auto first = component("a");
  // The return value tells whether a node was created, not whether the installable was taken. This
  // call returns false yet fills the slot left null above; the next one returns false and changes
  // nothing.
  EXPECT_FALSE(graph.AddDependencyNode("a", first));
  EXPECT_FALSE(graph.AddDependencyNode("a", component("a")));
  EXPECT_EQ(graph.Node("a")->Installable, first);
}

TEST(DependencyGraphTest, EdgesNeedBothNodesAndOnlyEverRaisePriority) {
  DependencyGraphBuilder graph;
  // Both names are unknown, and the message names the source, so the source is checked first.
  auto missing = graph.AddDependencyEdge("nope", "also-nope", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "source node 'nope' does not exist in dependency graph");
  graph.AddDependencyNode("a", component("a"));
  graph.AddDependencyNode("b", component("b"));
  EXPECT_EQ(graph.AddDependencyEdge("a", "c", 0).error().text(),
            "target node 'c' does not exist in dependency graph");

  // Adding 3, 5, 5 and 2 leaves one edge at 5: a repeat adds no second edge, and a lower value
  // never pulls the priority down.
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 3));
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 5));
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 5));
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 2));
  // Joined through the nodes themselves, the same rules hold.
  EXPECT_EQ(&graph.NodeFor("a"), graph.Node("a"));
  graph.AddDependencyEdge(graph.NodeFor("a"), graph.NodeFor("b"), 4);
  // Unlike the lookup by name, NodeFor creates a node that is missing, here with no installable.
  graph.AddDependencyEdge(graph.NodeFor("b"), graph.NodeFor("fresh"), 1);
  graph.AddDependencyEdge(graph.NodeFor("b"), graph.NodeFor("fresh"), 6);
  EXPECT_EQ(edgeNames(graph.Node("a")->DependsOn), (std::vector<std::string>{"b:5"}));
  EXPECT_EQ(edgeNames(graph.Node("b")->RequiredBy), (std::vector<std::string>{"a:5"}));
  EXPECT_EQ(edgeNames(graph.Node("fresh")->RequiredBy), (std::vector<std::string>{"b:6"}));
  EXPECT_EQ(graph.Node("fresh")->Installable, nullptr);
  // The three are a, b and fresh. The failed calls above must not have left nodes for "nope",
  // "also-nope" or "c".
  EXPECT_EQ(graph.NodeCount(), 3u);
}

TEST(DependencyGraphTest, RemovingANodeDropsEveryEdgeHalfToIt) {
  Chain chain;
  // Y sits in the middle, so its removal must clear a half edge on both neighbours: the one in X's
  // DependsOn and the one in Z's RequiredBy. A half left behind would point at a node that is
  // gone.
  chain.graph.RemoveNode("Y");
  chain.graph.RemoveNode("Y");  // already gone: only logged
  EXPECT_TRUE(chain.graph.Node("X")->DependsOn.empty());
  EXPECT_TRUE(chain.graph.Node("Z")->RequiredBy.empty());
  EXPECT_EQ(chain.graph.NodeCount(), 2u);
}

TEST(DependencyGraphTest, CycleDetectionReportsEachCycleOnce) {
  DependencyGraphBuilder graph;
  for (const char* name : {"a", "b", "c", "self", "free"})
    graph.AddDependencyNode(name, component(name));
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("b", "c", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("c", "a", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("self", "self", 0));
  // This node leads into the cycle without being on it, so it must not be reported.
  ASSERT_TRUE(graph.AddDependencyEdge("free", "a", 0));
  // A node that needs itself counts as a cycle of one.
  const std::vector<std::vector<std::string>> cycles{{"a", "b", "c"}, {"self"}};
  EXPECT_EQ(graph.DetectCircularDependencies(), cycles);
  // A search leaves nothing behind that the next one could mistake for its own marks.
  EXPECT_EQ(graph.DetectCircularDependencies(), cycles);
  // Each of the five nodes waits for another node or for itself, so none is ready to start the
  // order.
  EXPECT_TRUE(graph.TopologicalSort().empty());
  // Taking b out breaks the three-node cycle; the edge from c to a remains but no longer leads
  // back.
  graph.RemoveNode("b");
  EXPECT_EQ(graph.DetectCircularDependencies(), (std::vector<std::vector<std::string>>{{"self"}}));
}

TEST(DependencyGraphTest, CleanupFailsCycleMembersAndEverythingThatNeedsThem) {
  DependencyGraphBuilder graph;
  std::map<std::string, InstallablePtr> installables;
  for (const char* name : {"a", "b", "needer", "needed", "self"}) {
    installables[name] = component(name);
    graph.AddDependencyNode(name, installables[name]);
  }
  // A reason set beforehand must survive the cleanup. The others start without one and receive
  // "UnMetDependencies".
  installables["b"]->IsInstallableReason = "DependencyNeedsReboot";
  ASSERT_TRUE(graph.AddDependencyEdge("a", "b", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("b", "a", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("needer", "a", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("a", "needed", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("self", "self", 0));

  // No failed names are passed in, so the failures found here come from the cycles themselves and
  // from what depends on them.
  auto failed = names(graph.CascadingCleanup({}, installables));
  // Sorted because this test is about which components fail, not in which order they are reported.
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"a", "b", "needer", "self"}));
  EXPECT_EQ(installables["a"]->IsInstallableReason, "UnMetDependencies");
  EXPECT_EQ(installables["b"]->IsInstallableReason, "DependencyNeedsReboot");
  EXPECT_TRUE(installables["needer"]->HasFailedDependency);
  EXPECT_FALSE(installables["needer"]->IsInstallable);
  // a needs this node, not the other way round, so the failure of a does not reach it and it is
  // the one node left to sort.
  EXPECT_FALSE(installables["needed"]->HasFailedDependency);
  EXPECT_EQ(names(graph.TopologicalSort()), (std::vector<std::string>{"needed"}));
}

TEST(DependencyGraphTest, CleanupCascadesUpTheChainOnly) {
  {
    Chain chain;
    // A name with no node is passed over without an entry in the result. The rest come out from
    // the failure upwards: Z, then Y which needs it, then X.
    auto failed = names(chain.graph.CascadingCleanup({"Z", "not-anywhere"}, chain.installables));
    EXPECT_EQ(failed, (std::vector<std::string>{"Z", "Y", "X"}));
    EXPECT_EQ(chain.graph.NodeCount(), 0u);
  }
  {
    Chain chain;
    // Nothing needs X, so the failure ends there. Y and Z remain in the graph and sort with Z
    // first.
    auto failed = names(chain.graph.CascadingCleanup({"X"}, chain.installables));
    EXPECT_EQ(failed, (std::vector<std::string>{"X"}));
    EXPECT_FALSE(chain.installables["Y"]->HasFailedDependency);
    EXPECT_EQ(names(chain.graph.TopologicalSort()), (std::vector<std::string>{"Z", "Y"}));
  }
}

// A caller may make installables on demand: only the failed components are asked for, and a
// node without one still cascades.
TEST(DependencyGraphTest, CleanupAsksOnlyForTheFailedComponents) {
  DependencyGraphBuilder graph;
  for (const char* name : {"X", "Y", "Z", "W"}) graph.AddDependencyNode(name, nullptr);
  ASSERT_TRUE(graph.AddDependencyEdge("X", "Y", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("Y", "Z", 0));
  std::map<std::string, InstallablePtr> made;
  auto failed = names(graph.CascadingCleanup({"Y"}, [&](const std::string& name) {
    // The slot is created even for X, before null is returned for it, so the size of the map
    // counts the names asked for. References into a std::map stay valid when other keys are
    // inserted, so the pointers handed out here do not dangle.
    InstallablePtr& slot = made[name];
    if (!slot) slot = component(name);
    return name == "X" ? nullptr : &slot;  // X has none
  }));
  EXPECT_EQ(failed, (std::vector<std::string>{"Y"}));
  EXPECT_EQ(made.size(), 2u);  // Y and X, never Z or W
  EXPECT_TRUE(made["Y"]->HasFailedDependency);
  EXPECT_EQ(made["Y"]->IsInstallableReason, "UnMetDependencies");
  // X has no installable and is therefore missing from the returned list, yet it was still removed
  // from the graph because it needs Y. Z and W are the two nodes left.
  EXPECT_FALSE(graph.HasNode("X"));
  EXPECT_EQ(graph.NodeCount(), 2u);
}

TEST(DependencyGraphTest, SortPutsDependenciesFirstThenPriorityIndexAndBytes) {
  DependencyGraphBuilder graph;
  // Ready together: "b" (index 0), "B" (index 0), "low" (index 5), "urgent" (index 9, needed at
  // priority 1).
  for (auto [name, index] : std::vector<std::pair<std::string, int64_t>>{
           {"b", 0}, {"B", 0}, {"low", 5}, {"urgent", 9}, {"top", 1}, {"mid", 0}}) {
    graph.AddDependencyNode(name, component(name, index));
  }
  ASSERT_TRUE(graph.AddDependencyEdge("top", "urgent", 1));
  ASSERT_TRUE(graph.AddDependencyEdge("top", "mid", 0));
  ASSERT_TRUE(graph.AddDependencyEdge("mid", "b", 0));
  // The edge priority of 1 puts urgent first in spite of its index 9. Among index 0, "B" comes
  // before "b" by byte value. Taking b makes mid ready, mid (index 0) goes ahead of low (index 5),
  // and that frees top, whose index 1 also beats 5.
  EXPECT_EQ(names(graph.TopologicalSort()),
            (std::vector<std::string>{"urgent", "B", "b", "mid", "top", "low"}));
}

// Indexes spanning every int64 value order as numbers do.
TEST(DependencyGraphTest, SortOrdersExtremeIndexes) {
  // A comparison by subtracting indexes would overflow on these values, for example INT64_MAX
  // minus -1.
  DependencyGraphBuilder graph;
  for (auto [name, index] : std::vector<std::pair<std::string, int64_t>>{
           {"max", INT64_MAX}, {"zero", 0}, {"min", INT64_MIN}, {"minus", -1}}) {
    graph.AddDependencyNode(name, component(name, index));
  }
  EXPECT_EQ(names(graph.TopologicalSort()),
            (std::vector<std::string>{"min", "minus", "zero", "max"}));
}

TEST(DependencyGraphTest, SortWritesNodeNamesIntoInstallables) {
  DependencyGraphBuilder graph;
  auto renamed = component("original");
  // The node is filed under a name other than the component's Filename, and sorting overwrites
  // Filename with the node's name. The node without an installable takes part but yields no entry,
  // hence a size of 1.
  graph.AddDependencyNode("key-name", renamed);
  graph.AddDependencyNode("bare", nullptr);
  EXPECT_EQ(graph.TopologicalSort().size(), 1u);
  EXPECT_EQ(renamed->Filename, "key-name");
  EXPECT_TRUE(DependencyGraphBuilder().TopologicalSort().empty());
}

// Nodes live in their graph's arena, which a move hands on; the moved-from graph starts afresh.
TEST(DependencyGraphTest, MovedGraphKeepsItsNodesAndTheSourceStaysUsable) {
  DependencyGraphBuilder source;
  source.AddDependencyNode("a", component("a"));
  source.AddDependencyNode("b", component("b"));
  ASSERT_TRUE(source.AddDependencyEdge("a", "b", 3));
  // Moved twice on purpose, once by construction and once by assignment over a graph that already
  // has a node. Edges refer to nodes directly, so they are correct afterwards only if the nodes
  // came along; "old" must be gone.
  DependencyGraphBuilder moved(std::move(source));
  DependencyGraphBuilder assigned;
  assigned.AddDependencyNode("old", nullptr);
  assigned = std::move(moved);
  EXPECT_EQ(edgeNames(assigned.Node("a")->DependsOn), (std::vector<std::string>{"b:3"}));
  EXPECT_EQ(names(assigned.TopologicalSort()), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(assigned.HasNode("old"));
  // NOLINTNEXTLINE(bugprone-use-after-move): what a moved-from graph does is the point
  for (DependencyGraphBuilder* emptied : {&source, &moved}) {
    EXPECT_EQ(emptied->NodeCount(), 0u);
    // Adding and sorting again shows that an emptied graph has working storage and not just a
    // count of zero.
    emptied->AddDependencyNode("c", component("c"));
    EXPECT_EQ(names(emptied->TopologicalSort()), (std::vector<std::string>{"c"}));
  }
}

TEST(DependencyGraphTest, LongChainsNeitherOverflowNorFail) {
  DependencyGraphBuilder graph;
  // A search that recursed once per node would need a call depth of this size.
  constexpr int kLength = 5000;
  for (int i = 0; i < kLength; ++i)
    graph.AddDependencyNode("n" + std::to_string(i), component("n" + std::to_string(i)));
  for (int i = 0; i + 1 < kLength; ++i) {
    ASSERT_TRUE(graph.AddDependencyEdge("n" + std::to_string(i), "n" + std::to_string(i + 1), 0));
  }
  EXPECT_TRUE(graph.DetectCircularDependencies().empty());
  const auto sorted = graph.TopologicalSort();
  ASSERT_EQ(sorted.size(), static_cast<size_t>(kLength));
  // The last node needs nothing, so the order runs backwards from n4999.
  EXPECT_EQ(sorted.front()->Filename, "n" + std::to_string(kLength - 1));
}

// A large graph with nodes removed and filed again, many ready at once and ties of priority and
// index, sorts as taking the ready node first in ReadyBefore at every step would.
TEST(DependencyGraphTest, LargeSortTakesTheFirstReadyNodeAtEveryStep) {
  DependencyGraphBuilder graph;
  constexpr int kCount = 10000;
  // A fixed seed gives the same graph on each run, so a failure can be repeated. Adding, removing
  // or reordering calls to next changes the graph that follows.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    // Unsigned arithmetic wraps by definition, which this generator relies on. The low bits of
    // such a generator are its weakest, so they are shifted out before the remainder is taken;
    // below must not be 0.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  auto name = [](int i) { return "c" + std::to_string(i); };
  // Indexes run from 0 to 39 for 10000 nodes, so many nodes tie on index and the name has to
  // decide.
  for (int i = 0; i < kCount; ++i)
    graph.AddDependencyNode(name(i), component(name(i), static_cast<int64_t>(next(40))));
  for (int i = 0; i < kCount; i += 7) graph.RemoveNode(name(i));
  // Half of the removed names come back: 0, 14 and 28 are filed again, while 7 and 21 stay out.
  // The loops below therefore check that a node exists before using it.
  for (int i = 0; i < kCount; i += 14)
    graph.AddDependencyNode(name(i), component(name(i), static_cast<int64_t>(next(40))));
  // An edge leads from i to a lower number, so no cycle can arise. Starting at 1 also keeps the
  // argument of next(i) above 0.
  for (int i = 1; i < kCount; ++i) {
    if (!graph.HasNode(name(i))) continue;
    for (uint32_t edges = next(3); edges > 0; --edges) {
      const int needed = static_cast<int>(next(static_cast<uint32_t>(i)));
      if (!graph.HasNode(name(needed))) continue;
      // The same pair can be drawn twice; the edge then keeps the higher of the two priorities,
      // which lie between 0 and 2.
      ASSERT_TRUE(graph.AddDependencyEdge(name(i), name(needed), next(3)));
    }
  }

  std::map<std::string, size_t> pending;
  auto keyOf = [&graph](const std::string& filename) {
    const DependencyNode& node = *graph.Node(filename);
    // A node's priority is the highest among the edges that need it, starting from 0 when nothing
    // does.
    nodeWithPriority key{filename, 0, node.Installable->ManifestIndex};
    for (const DependencyEdge& edge : node.RequiredBy)
      key.MaxPriority = std::max(key.MaxPriority, edge.Priority);
    return key;
  };
  // The set drops keys that compare as equal, so this works only while ReadyBefore can tell any
  // two names apart. A lost node would show in the count check further down.
  std::set<nodeWithPriority, decltype(&ReadyBefore)> ready(&ReadyBefore);
  for (const auto& [filename, node] : graph.Graph().Nodes) {
    pending[filename] = node.DependsOn.size();
    if (node.DependsOn.empty()) ready.insert(keyOf(filename));
  }
  std::vector<std::string> expected;
  while (!ready.empty()) {
    // The name is copied before the erase, which destroys the key it came from.
    const std::string taken = ready.begin()->Filename;
    ready.erase(ready.begin());
    expected.push_back(taken);
    for (const DependencyEdge& edge : graph.Node(taken)->RequiredBy) {
      // A node enters the ready set when the last of its dependencies has been taken, so it is
      // inserted once.
      if (--pending[edge.Target->Filename] == 0) ready.insert(keyOf(edge.Target->Filename));
    }
  }
  // Equal counts mean that the simulation reached each node, so the comparison below covers the
  // whole graph.
  ASSERT_EQ(expected.size(), graph.NodeCount());
  EXPECT_EQ(names(graph.TopologicalSort()), expected);
}

}  // namespace
}  // namespace solver::dependency
