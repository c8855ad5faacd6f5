// Rewriting the persistent boot order by entry numbers or name patterns, and the move transcript
// that reports the change.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/bootorder/boot_internal.hpp"
#include "redfishlib/internal/commands/bootorder/bootorder.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"

namespace morvarest::commands::bootorder {
namespace {

constexpr int kRemoval = 0;
constexpr int kAddition = 1;
constexpr int kMove = 2;

// The differ's circular list: node 0 is the head; unlinked nodes stay in the vector unused.
class ArrayDiffer {
 public:
  ArrayDiffer() { nodes_.push_back(Node{0, 0, {}}); }

  void added(long position, const std::string& item) {
    auto removal = removals_.find(item);
    if (removal == removals_.end()) {
      additions_[item] = append({kAddition, position, 0});
      return;
    }
    const size_t r = removal->second;
    removals_.erase(removal);
    long q = nodes_[r].op.key;
    for (size_t at = nodes_[r].next; at != 0; at = nodes_[at].next) {
      ListPatchOp& v = nodes_[at].op;
      if (v.typ == kRemoval) {
        if (q <= v.key)
          ++v.key;
        else
          --q;
      } else if (v.typ == kAddition) {
        if (q < v.key)
          ++v.key;
        else
          ++q;
      } else {
        if (q <= v.fromKey)
          ++v.fromKey;
        else
          --q;
        if (q < v.key)
          ++v.key;
        else
          ++q;
      }
    }
    unlink(r);
    if (position != q) append({kMove, position, q});
  }

  void removed(long position, const std::string& item) {
    std::optional<size_t> a;
    if (auto addition = additions_.find(item); addition != additions_.end()) {
      a = addition->second;
      additions_.erase(addition);
    }
    const size_t n = append({kRemoval, position, 0});
    if (!a) {
      removals_[item] = n;
      return;
    }
    long q = nodes_[*a].op.key;
    for (size_t at = nodes_[*a].next; at != 0; at = nodes_[at].next) {
      ListPatchOp& v = nodes_[at].op;
      if (v.typ == kRemoval) {
        if (q < v.key)
          --v.key;
        else
          --q;
      } else if (v.typ == kAddition) {
        if (q < v.key)
          --v.key;
        else
          ++q;
      } else {
        if (q < v.fromKey)
          --v.fromKey;
        else
          --q;
        if (q < v.key)
          --v.key;
        else
          ++q;
      }
    }
    unlink(*a);
    if (q == nodes_[n].op.key) {
      unlink(n);
    } else {
      nodes_[n].op = ListPatchOp{kMove, q, nodes_[n].op.key};
    }
  }

  std::vector<ListPatchOp> result() const {
    std::vector<ListPatchOp> out;
    for (size_t at = nodes_[0].next; at != 0; at = nodes_[at].next) {
      if (nodes_[at].op.typ != kRemoval) out.push_back(nodes_[at].op);
    }
    return out;
  }

 private:
  struct Node {
    size_t prev;
    size_t next;
    ListPatchOp op;
  };

  size_t append(ListPatchOp op) {
    const size_t index = nodes_.size();
    const size_t last = nodes_[0].prev;
    nodes_.push_back(Node{last, 0, op});
    nodes_[last].next = index;
    nodes_[0].prev = index;
    return index;
  }
  void unlink(size_t index) {
    nodes_[nodes_[index].prev].next = nodes_[index].next;
    nodes_[nodes_[index].next].prev = nodes_[index].prev;
  }

  std::vector<Node> nodes_;
  std::map<std::string, size_t> removals_;
  std::map<std::string, size_t> additions_;
};

// One bracket set at `p` (just past "["); returns the position past "]", or npos when malformed.
size_t matchSet(const std::string& pattern, size_t p, char c, bool& matched) {
  bool negate = false;
  if (p < pattern.size() && pattern[p] == '^') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  while (p < pattern.size() && (pattern[p] != ']' || first)) {
    first = false;
    char low = pattern[p];
    char high = low;
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 3;
    } else {
      ++p;
    }
    if (low <= c && c <= high) found = true;
  }
  if (p >= pattern.size()) return std::string::npos;
  matched = found != negate;
  return p + 1;
}

// Whole-text match; a malformed bracket makes the match fail.
bool matchAt(const std::string& pattern, size_t p, const std::string& text, size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      for (size_t end = t;; ++end) {
        if (matchAt(pattern, p + 1, text, end)) return true;
        if (end >= text.size() || text[end] == '\\') return false;
      }
    }
    if (t >= text.size()) return false;
    if (c == '?') {
      if (text[t] == '\\') return false;
    } else if (c == '[') {
      bool matched = false;
      size_t next = matchSet(pattern, p + 1, text[t], matched);
      if (next == std::string::npos || !matched) return false;
      p = next;
      ++t;
      continue;
    } else if (c != text[t]) {
      return false;
    }
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace

std::vector<ListPatchOp> compareArrays(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after) {
  ArrayDiffer differ;
  const size_t longest = std::max(before.size(), after.size());
  for (size_t k = 0; k < longest; ++k) {
    const bool inBefore = k < before.size();
    const bool inAfter = k < after.size();
    if (inBefore && inAfter) {
      if (before[k] == after[k]) continue;
      differ.removed(static_cast<long>(k), before[k]);
      differ.added(static_cast<long>(k), after[k]);
    } else if (inBefore) {
      differ.removed(static_cast<long>(after.size()), before[k]);
    } else {
      differ.added(static_cast<long>(k), after[k]);
    }
  }
  return differ.result();
}

std::string formatMoveBootOrderPatchTranscript(const std::vector<std::string>& current,
                                               const std::vector<std::string>& next) {
  if (current.empty() || next.empty()) return {};
  std::vector<std::string> target = next;
  for (const auto& entry : current) {
    if (std::find(next.begin(), next.end(), entry) == next.end()) target.push_back(entry);
  }
  std::string out;
  for (const auto& op : compareArrays(current, target)) {
    if (op.typ != kMove) continue;
    json::Value piece = json::Value::Object();
    piece.Set("PersistentBootConfigOrder/" + std::to_string(op.key),
              json::Value::String("move /PersistentBootConfigOrder/" + std::to_string(op.fromKey)));
    if (!out.empty()) out += "\n";
    out += "Added the following patch:\n" + json::EncodeIndent(piece.get());
  }
  return out.empty() ? out : out + "\n";
}

std::vector<std::string> fnmatch(const std::vector<std::string>& entries,
                                 const std::string& pattern) {
  const std::string lowered = common::text::asciiLower(pattern);
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (matchAt(lowered, 0, common::text::asciiLower(entry), 0)) out.push_back(entry);
  }
  return out;
}

namespace detail {
namespace {

constexpr const char* kTooMany = "Number of entries is greater than the current boot order length.";
constexpr const char* kInvalidNumber =
    "Invalid entry number passed to bootorder. Please \n       run bootorder without arguments for possible boot "
    "\n       order numbers. ";
constexpr const char* kNothingChanged =
    "Nothing changed for attribute 'persistentbootconfigorder'.\nPlease check if the attribute is Oem/Qvx Attribute "
    "or Read-only or System Unique property or the value trying to set is same or invalid";

std::string reorderLines(const BootFacts& facts) {
  if (!facts.verbose) return {};
  std::string lines;
  for (const std::string* type : {&facts.biosType, &facts.systemType, &facts.settingsType}) {
    if (!type->empty()) lines += "Selected option(s): " + *type + "\n";
  }
  return lines;
}

model::CommandOutcome refuse(const std::string& text, const BootFacts& facts) {
  return failure(3, "Error: " + text, text, reorderLines(facts));
}

void removeFirst(std::vector<std::string>& list, const std::string& entry) {
  auto found = std::find(list.begin(), list.end(), entry);
  if (found != list.end()) list.erase(found);
}

model::CommandOutcome applyBootOrder(const model::CommandContext& context,
                                     const std::vector<std::string>& current,
                                     std::vector<std::string> next, const BootFacts& facts) {
  std::string lines = reorderLines(facts);
  if (!rebootArg(context).empty() && !common::text::trimSpace(lines).empty()) {
    std::string shown = lines;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    helpers::Progress(context, shown);
    lines.clear();
  }
  const std::string applyLine = facts.verbose && !facts.settingsType.empty()
                                    ? "Selected option(s): " + facts.settingsType + "\n"
                                    : std::string();
  if (next == current) return failure(40, kNothingChanged, kNothingChanged, lines + applyLine);
  json::Value body = json::Value::Object();
  body.Set("PersistentBootConfigOrder", json::Value::Strings(next));
  WriteResult written = patchResource(context, facts.settingsPath, body.get());
  if (!written.err.ok()) {
    const std::string text = written.err.error().text();
    return failure(13, text, text, lines + applyLine);
  }
  std::string text = applyLine + formatMoveBootOrderPatchTranscript(current, next) +
                     commitMessage(facts.verbose, facts.settingsPath, written.status);
  if (!rebootArg(context).empty()) return finishChange(context, std::move(text));
  return helpers::SuccessOutcome({}, lines + text);
}

}  // namespace

model::CommandOutcome numericReorder(const model::CommandContext& context,
                                     const std::string& argument,
                                     const std::vector<std::string>& current,
                                     const BootFacts& facts) {
  std::vector<std::string> parts;
  const std::string inner = argument.substr(1, argument.size() - 2);
  for (size_t start = 0;;) {
    size_t comma = inner.find(',', start);
    parts.push_back(
        inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() > current.size()) return refuse(kTooMany, facts);
  std::vector<std::string> picked;
  std::vector<std::string> remaining = current;
  std::set<int64_t> used;
  for (const auto& part : parts) {
    auto number = common::text::parseInt64(common::text::trimSpace(part));
    // A number given twice would send a list longer than the boot order.
    if (!number || *number < 1 || *number > static_cast<int64_t>(current.size()) ||
        !used.insert(*number).second) {
      return refuse(kInvalidNumber, facts);
    }
    const std::string& entry = current[static_cast<size_t>(*number - 1)];
    picked.push_back(entry);
    removeFirst(remaining, entry);
  }
  picked.insert(picked.end(), remaining.begin(), remaining.end());
  return applyBootOrder(context, current, std::move(picked), facts);
}

model::CommandOutcome patternReorder(const model::CommandContext& context,
                                     const std::vector<std::string>& patterns,
                                     const std::vector<std::string>& current,
                                     const BootFacts& facts) {
  if (patterns.size() > current.size()) return refuse(kTooMany, facts);
  const bool ignoreMisses = model::BoolArg(helpers::ArgsOf(context), "ignorematcherror");
  std::vector<std::string> picked;
  std::vector<std::string> remaining = current;
  for (const auto& pattern : patterns) {
    std::vector<std::string> matches = fnmatch(remaining, pattern);
    if (matches.empty() && !ignoreMisses) {
      return refuse("Invalid entry passed: " + pattern +
                        ". Please run bootorder to check for possible values and reevaluate.\n",
                    facts);
    }
    for (const auto& match : matches) {
      picked.push_back(match);
      removeFirst(remaining, match);
    }
  }
  picked.insert(picked.end(), remaining.begin(), remaining.end());
  return applyBootOrder(context, current, std::move(picked), facts);
}

}  // namespace detail
}  // namespace morvarest::commands::bootorder
