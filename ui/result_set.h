// What the last search found, as the result page sees it: the findings
// grouped into file types, the type tree's nodes, the checked findings, the
// listed rows with their filter and order. Plain data without widgets: the
// models of result_models.h show it, the main window drives it.
//
// Scale: a deep scan of a large disk lists a million findings. Rows are
// indexes into the search results (4 bytes each); the checked findings are
// a bit per row, and a copy of each is made only when a recovery asks.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/finding_filter.h"
#include "jobs/finding_selection.h"
#include "jobs/search_job.h"
#include "ui/file_icons.h"

namespace nuvarin::ui {

using Row = uint32_t;
constexpr Row kNoRow = 0xFFFFFFFFu;
constexpr uint32_t kNoNode = 0xFFFFFFFFu;

// Type key of a file name: the text after its last '.', lower-cased, folded
// (jpeg to jpg, tiff to tif, scr to pcx, midi to mid, m4p to m4a, docx to
// doc, xlsx to xls, pptx to ppt, htm to html); "unknow" without a '.'.
std::string TypeKeyOf(std::string_view name);
// The Type column: "folder", the extension as written, or "file".
std::string TypeColumnText(const FoundItem& item);
// "2015-3-7 09:05:00" (no time-zone conversion); "    ----    " for 0.
std::string DateText(uint64_t filetime);
extern const char* const kNoDateText;

// Ordered map from type key to the rows of that type, in result order.
using TypeGroups = std::map<std::string, std::vector<Row>>;
void BuildTypeGroups(const SearchFindings& results, TypeGroups& out);

// A finding's identity: {item id; (drive letter << 16) | (source kind & 0xFFFF)},
// ordered by the second word, then by the item id.
struct CheckKey {
  uint32_t itemId = 0;
  uint32_t origin = 0;
  static CheckKey Of(const FoundItem& item) {
    return {item.itemId, (static_cast<uint32_t>(item.driveLetter) << 16) | (item.sourceKind & 0xFFFFu)};
  }
  friend bool operator<(const CheckKey& a, const CheckKey& b) {
    return a.origin != b.origin ? a.origin < b.origin : a.itemId < b.itemId;
  }
  friend bool operator==(const CheckKey& a, const CheckKey& b) = default;
};

// The key of the node that gathers every kind the type table does not name.
extern const char* const kOtherFilesKey;  // "*"

// One type node of the tree.
struct TypeNode {
  std::string key;                       // "jpg", ...; kOtherFilesKey for the other files
  const FileTypeOption* option = nullptr;  // owner in the registry; the other item (or null) for the other files
  TypeGroup group = TypeGroup::kOther;
  const std::vector<Row>* rows = nullptr;  // the key's rows in the type groups (result order)
  uint64_t checkedRows = 0;
  bool IsOtherFiles() const { return key == kOtherFilesKey; }
  // "JPG/JPEG (12)", "Other files (3)" (the window words the latter from
  // its language file).
  std::string Text() const;
};

enum class CheckState { kUnchecked, kPartial, kChecked };

// The sort of the listed rows. Columns of the file list.
enum class Column : int { kName = 0, kSize, kModified, kCreated, kPath, kType, kCondition, kCount };

class ResultSet {
 public:
  // Path of a finding's folder (the engine's GetItemPath); replaced in tests.
  using PathSource = std::function<std::string(const FindingView&)>;

  ResultSet();

  // The search results (held by the main window, unchanged until the next
  // search). Rebuilds the type groups and the tree and clears the checks.
  // Every finding gets a node: the kinds the registry does not name share
  // the "Other files" node, last under Other.
  void Reset(const SearchFindings* results, const ExtensionRegistry& registry);
  const SearchFindings& Results() const { return *results_; }
  size_t ResultCount() const { return results_ ? results_->size() : 0; }
  FindingView At(Row row) const { return (*results_)[row]; }
  const FoundItem& Item(Row row) const { return results_->Item(row); }
  void SetPathSource(PathSource source) { pathSource_ = std::move(source); }

  // The tree: six groups, each with its type nodes in key order (the other
  // files last under Other). A group without nodes is hidden.
  const TypeGroups& Groups() const { return groups_; }
  const std::vector<TypeNode>& Nodes() const { return nodes_; }
  const std::vector<uint32_t>& GroupNodes(TypeGroup group) const { return groupNodes_[static_cast<int>(group)]; }
  uint64_t GroupCount(TypeGroup group) const;
  bool GroupVisible(TypeGroup group) const { return !GroupNodes(group).empty(); }
  // The first node of the first visible group (Photo ... Other); kNoNode.
  uint32_t FirstNode() const;
  uint32_t NodeOfRow(Row row) const { return row < nodeOfRow_.size() ? nodeOfRow_[row] : kNoNode; }

  // Checks. Every row of the same key shares one check.
  bool IsChecked(Row row) const;
  // Returns true when the row's check changed.
  bool SetChecked(Row row, bool on);
  void CheckNode(uint32_t node, bool on);
  void CheckGroup(TypeGroup group, bool on);
  void ClearChecks();
  CheckState NodeState(uint32_t node) const;
  CheckState GroupState(TypeGroup group) const;
  // Distinct checked findings and their summed size.
  uint64_t CheckedCount() const { return checkedKeys_; }
  uint64_t CheckedBytes() const { return checkedBytes_; }
  // The checked findings in key order, for the recovery: their indexes in
  // the search results, which stay as they are until the next search.
  FindingSelection CheckedSelection() const;
  // Copies of them (short lists).
  std::vector<JobFinding> CheckedFindings() const;
  // Calls `fn(row)` for the first row of each checked key, in result order.
  void ForEachChecked(const std::function<void(Row)>& fn) const;

  // The listing: the rows of one node (or of a folder), narrowed by the
  // filter, in the current order.
  void ListNode(uint32_t node);
  void ListRows(std::vector<Row> rows);  // a folder's files
  // The rows of the search results that are these findings (matched by
  // their keys); findings the search did not return are left out.
  std::vector<Row> RowsOf(const std::vector<FoundItem>& items) const;
  uint32_t ListedNode() const { return listedNode_; }
  const std::vector<Row>& Listed() const { return listed_; }
  // The rules both faces share (jobs/finding_filter.h); a pattern with "/"
  // is matched against the finding's folder path.
  void SetFilter(const FindingFilter& filter);
  const FindingFilter& Filter() const { return filter_; }
  // Checked rows among the listed ones; the header box follows it.
  uint64_t ListedChecked() const;
  CheckState ListedState() const;
  // Checks or unchecks every listed row (what the filter shows).
  void CheckListed(bool on);

  // Sorting by a column: the direction of each column toggles per click,
  // starting ascending for Name, Type and Condition, descending for Size and
  // the times; Path always sorts descending.
  void SortBy(Column column);
  Column SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return sortTag_[static_cast<int>(sortColumn_)] == 1; }
  bool Sorted() const { return sorted_; }

  std::string PathOf(Row row) const;
  // How intact the finding is, as the search judged it. The Condition
  // column sorts good, uncertain, overwritten (by share), damaged, unknown.
  FindingState ConditionOf(Row row) const { return results_->Condition(row); }

 private:
  void ApplyListing();
  void ApplyOrder();
  bool Passes(Row row) const;
  void SetKeyChecked(Row canonical, bool on);

  const SearchFindings* results_ = nullptr;
  TypeGroups groups_;
  std::vector<TypeNode> nodes_;
  std::vector<uint32_t> groupNodes_[kTypeGroupCount];
  std::vector<uint32_t> nodeOfRow_;
  std::vector<Row> otherRows_;  // the rows of the other files' node
  // Rows sharing a key: canonical_[row] is the first of them, next_[row] the
  // following one (kNoRow at the end).
  std::vector<Row> canonical_;
  std::vector<Row> next_;
  std::vector<uint64_t> checkedBits_;  // by canonical row
  std::vector<std::pair<CheckKey, Row>> keyIndex_;  // sorted by key, then row
  uint64_t checkedKeys_ = 0;
  uint64_t checkedBytes_ = 0;

  uint32_t listedNode_ = kNoNode;
  std::vector<Row> source_;  // the listing before filter and order
  std::vector<Row> listed_;
  FindingFilter filter_;
  Column sortColumn_ = Column::kName;
  bool sorted_ = false;
  int sortTag_[static_cast<int>(Column::kCount)] = {};
  mutable std::map<Row, std::string> pathCache_;
  PathSource pathSource_;
};

}  // namespace nuvarin::ui
