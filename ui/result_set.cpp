/*
 * Holds the result page's state over one set of search findings: the rows grouped by file-type key
 * into type nodes and groups, check marks shared by all rows with an equal check key, and the
 * current listing. Reset must run after each search; it builds the groups, the nodes, the
 * row-to-node map, the sorted key index and the canonical and next links, and clears the checks
 * and the listing. A check is one bit per canonical row, kept together with counters of checked
 * keys and bytes and a checked-row count per node, all updated in SetKeyChecked. ListNode,
 * ListRows and SetFilter rebuild the listed rows through ApplyListing, which reorders them with
 * ApplyOrder once SortBy has picked a column.
 */
#include "ui/result_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/calendar.h"

namespace nuvarin::ui {
namespace {

// ASCII only: bytes outside A–Z, including every byte of a multi-byte UTF-8 character, are left as
// they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Case-insensitive (ASCII) comparison; an empty text sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
  // Bytes are compared over the common length; when those are equal the shorter text is first, so
  // "ab" sorts before "abc", and "B" against "a" gives 1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Big-endian number of the first eight lower-cased name bytes (zero padded):
// numbers compare as the texts' beginnings do.
uint64_t NamePrefixKey(const FoundItem& item) {
  // For "Ab.txt" the bytes a, b, ., t, x, t, 0, 0 give 0x61622E7478740000; the zero padding puts a
  // shorter name before a longer one with the same beginning.
  uint64_t key = 0;
  const std::string_view name = item.Name();
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t c = i < name.size() ? static_cast<uint8_t>(Lower(name[i])) : 0;
    key = (key << 8) | c;
  }
  return key;
}

template <typename T>
int Compare3(T a, T b) {
  // Needs only operator< on T.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Each pair maps an extension key to the key it is counted under, so "JPEG" becomes "jpeg" and
// then "jpg".
const char* const kFolds[][2] = {{"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"},  {"midi", "mid"}, {"m4p", "m4a"},
                                 {"docx", "doc"}, {"xlsx", "xls"}, {"pptx", "ppt"}, {"htm", "html"}};

// A row's place in a sort by a number column: a rank (folders before files
// for sizes), then the number.
struct NumberKey {
  uint32_t rank = 0;
  uint64_t value = 0;
};

// Sorts `rows` by the key of each row, read once per row into a compact
// list (a comparison then never reaches into the records); equal keys keep
// the row order.
template <class KeyOf>
void SortByKey(std::vector<Row>& rows, bool ascending, KeyOf keyOf) {
  struct Keyed {
    NumberKey key;
    Row row;
  };
  std::vector<Keyed> keyed(rows.size());
  // Each key is computed once here; the comparisons below only read the compact list.
  for (size_t i = 0; i < rows.size(); ++i) keyed[i] = {keyOf(rows[i]), rows[i]};
  std::sort(keyed.begin(), keyed.end(), [ascending](const Keyed& x, const Keyed& y) {
    if (x.key.rank != y.key.rank || x.key.value != y.key.value) {
      // The keys differ here, so !less is a strict "greater" and the descending order remains a
      // valid strict ordering.
      const bool less = x.key.rank != y.key.rank ? x.key.rank < y.key.rank : x.key.value < y.key.value;
      return ascending ? less : !less;
    }
    // std::sort is not stable: ties are ordered by row number, ascending in both directions.
    return x.row < y.row;
  });
  for (size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].row;
}

}  // namespace

const char* const kNoDateText = "    ----    ";

std::string TypeKeyOf(std::string_view name) {
  // The last dot counts, so "a.tar.gz" gives "gz"; a name ending in a dot gives an empty key.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "unknow";
  std::string key = LowerText(name.substr(dot + 1));
  for (const auto& fold : kFolds)
    if (key == fold[0]) return fold[1];
  return key;
}

std::string TypeColumnText(const FoundItem& item) {
  // Unlike TypeKeyOf, the extension is shown as written, neither lower-cased nor folded.
  if (item.isFolder) return "folder";
  std::string_view name = item.Name();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "file";
  return std::string(name.substr(dot + 1));
}

std::string DateText(uint64_t filetime) {
  if (filetime == 0) return kNoDateText;
  const platform::CivilTime t = platform::CivilFromFiletime(filetime);
  char text[64];
  // Month and day are written without padding, while hour, minute and second are padded to two
  // digits.
  std::snprintf(text, sizeof text, "%lld-%d-%d %02d:%02d:%02d", static_cast<long long>(t.year), t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Rows are numbered from each stretch's first index, one per item, so every row of a type's list
// is ascending.
void BuildTypeGroups(const SearchFindings& results, TypeGroups& out) {
  out.clear();
  std::string last;
  std::vector<Row>* lastList = nullptr;
  for (const SearchFindings::Stretch& stretch : results.Stretches()) {
    Row row = static_cast<Row>(stretch.first);
    for (const FoundItem& item : stretch.items) {
      std::string key = TypeKeyOf(item.Name());
      // Findings of one type often come in runs: the previous list is reused.
      if (lastList == nullptr || key != last) {
        // out[key] creates the list the first time a key is met.
        lastList = &out[key];
        last = std::move(key);
      }
      lastList->push_back(row++);
    }
  }
}

const char* const kOtherFilesKey = "*";

std::string TypeNode::Text() const {
  const size_t count = rows ? rows->size() : 0;
  if (IsOtherFiles()) return "Other files (" + std::to_string(count) + ")";
  return option->TypeName() + " (" + std::to_string(count) + ")";
}

ResultSet::ResultSet() = default;

void ResultSet::Reset(const SearchFindings* results, const ExtensionRegistry& registry) {
  // A null set is replaced by a static empty one, so the code below can always read results_.
  static const SearchFindings kEmpty;
  results_ = results ? results : &kEmpty;
  const size_t n = results_->size();
  BuildTypeGroups(*results_, groups_);

  nodes_.clear();
  for (auto& g : groupNodes_) g.clear();
  // Every row starts without a node and is then given either its named node or the Other files
  // node.
  nodeOfRow_.assign(n, kNoNode);
  otherRows_.clear();
  // Every finding has a node: a kind the registry names under its option,
  // every other kind in the one "Other files" node of the Other group, so
  // that the tree's total is the number of findings.
  const FileTypeOption* other = registry.Table().OtherItem();
  std::vector<const std::vector<Row>*> unnamed;
  for (const auto& [key, rows] : groups_) {
    if (rows.empty()) continue;
    const FileTypeOption* option = registry.FindOption(key);
    // Keys the registry does not know, and keys that map to its own other item, are merged into
    // one node below instead of getting a node each.
    if (option == nullptr || option->IsOtherItem()) {
      unnamed.push_back(&rows);
      continue;
    }
    TypeNode node;
    node.key = key;
    node.option = option;
    node.group = option->group;
    node.rows = &rows;
    // The node's index is the size before the push below, so rows and group lists can point to it
    // first.
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    for (Row r : rows) nodeOfRow_[r] = index;
    groupNodes_[static_cast<int>(node.group)].push_back(index);
    nodes_.push_back(std::move(node));
  }
  if (!unnamed.empty()) {
    for (const std::vector<Row>* rows : unnamed) otherRows_.insert(otherRows_.end(), rows->begin(), rows->end());
    // The merged lists are sorted so this node's rows are in row order like every other node's.
    std::sort(otherRows_.begin(), otherRows_.end());
    TypeNode node;
    node.key = kOtherFilesKey;
    node.option = other;
    node.group = TypeGroup::kOther;
    // Points at a member list, as the named nodes point into groups_; both stay valid until the
    // next Reset.
    node.rows = &otherRows_;
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    for (Row r : otherRows_) nodeOfRow_[r] = index;
    // Last under Other.
    groupNodes_[static_cast<int>(TypeGroup::kOther)].push_back(index);
    nodes_.push_back(std::move(node));
  }

  // Rows that share a key share a check: link them, first row canonical.
  canonical_.resize(n);
  next_.assign(n, kNoRow);
  {
    std::vector<std::pair<CheckKey, Row>>& keyed = keyIndex_;
    keyed.assign(n, {});
    // Sorted by key, then by row, so each run of equal keys starts with its smallest row, which
    // becomes the canonical one.
    for (Row r = 0; r < n; ++r) keyed[r] = {CheckKey::Of(Item(r)), r};
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && keyed[j].first == keyed[i].first) ++j;
      for (size_t k = i; k < j; ++k) {
        canonical_[keyed[k].second] = keyed[i].second;
        // Example: rows 5, 9 and 12 share a key, so all three get canonical 5, and next_ links 5
        // to 9, 9 to 12, and 12 to kNoRow.
        if (k + 1 < j) next_[keyed[k].second] = keyed[k + 1].second;
      }
      i = j;
    }
  }
  // One bit per row, rounded up: 130 rows take 3 words. Only canonical rows' bits are ever set.
  checkedBits_.assign((n + 63) / 64, 0);
  checkedKeys_ = 0;
  checkedBytes_ = 0;

  listedNode_ = kNoNode;
  source_.clear();
  listed_.clear();
  pathCache_.clear();
}

uint64_t ResultSet::GroupCount(TypeGroup group) const {
  uint64_t sum = 0;
  for (uint32_t node : GroupNodes(group)) sum += nodes_[node].rows->size();
  return sum;
}

uint32_t ResultSet::FirstNode() const {
  for (TypeGroup g : kAllTypeGroups)
    if (!GroupNodes(g).empty()) return GroupNodes(g).front();
  return kNoNode;
}

bool ResultSet::IsChecked(Row row) const {
  if (row >= canonical_.size()) return false;
  const Row c = canonical_[row];
  // The canonical row's bit is read, so every row of a key shows the same check.
  return (checkedBits_[c / 64] >> (c % 64)) & 1u;
}

void ResultSet::SetKeyChecked(Row canonical, bool on) {
  uint64_t& word = checkedBits_[canonical / 64];
  const uint64_t bit = uint64_t{1} << (canonical % 64);
  if (on) {
    word |= bit;
    ++checkedKeys_;
    // Counted once per key, with the canonical item's size.
    checkedBytes_ += Item(canonical).size;
  } else {
    word &= ~bit;
    --checkedKeys_;
    checkedBytes_ -= Item(canonical).size;
  }
  // Walks the key's chain, so each row of the key adds or removes one in its own node, even when
  // the rows lie in different nodes.
  for (Row r = canonical; r != kNoRow; r = next_[r]) {
    const uint32_t node = nodeOfRow_[r];
    if (node == kNoNode) continue;
    if (on)
      ++nodes_[node].checkedRows;
    else
      --nodes_[node].checkedRows;
  }
}

bool ResultSet::SetChecked(Row row, bool on) {
  // Returns false when nothing changes, so the counters are never moved twice for one key.
  if (row >= canonical_.size() || IsChecked(row) == on) return false;
  SetKeyChecked(canonical_[row], on);
  return true;
}

void ResultSet::CheckNode(uint32_t node, bool on) {
  if (node >= nodes_.size()) return;
  // Checking one row here also checks rows of the same key that sit in other nodes.
  for (Row r : *nodes_[node].rows) SetChecked(r, on);
}

void ResultSet::CheckGroup(TypeGroup group, bool on) {
  for (uint32_t node : GroupNodes(group)) CheckNode(node, on);
}

void ResultSet::ClearChecks() {
  std::fill(checkedBits_.begin(), checkedBits_.end(), 0);
  checkedKeys_ = 0;
  checkedBytes_ = 0;
  for (TypeNode& node : nodes_) node.checkedRows = 0;
}

CheckState ResultSet::NodeState(uint32_t node) const {
  if (node >= nodes_.size()) return CheckState::kUnchecked;
  const TypeNode& n = nodes_[node];
  if (n.checkedRows == 0) return CheckState::kUnchecked;
  // Checked once the count reaches the node's row count; partial below that.
  return n.checkedRows >= n.rows->size() ? CheckState::kChecked : CheckState::kPartial;
}

CheckState ResultSet::GroupState(TypeGroup group) const {
  // A group with no nodes stays unchecked, since any stays false.
  bool any = false, all = true;
  for (uint32_t node : GroupNodes(group)) {
    const CheckState s = NodeState(node);
    any = any || s != CheckState::kUnchecked;
    all = all && s == CheckState::kChecked;
  }
  if (!any) return CheckState::kUnchecked;
  return all ? CheckState::kChecked : CheckState::kPartial;
}

void ResultSet::ForEachChecked(const std::function<void(Row)>& fn) const {
  for (size_t w = 0; w < checkedBits_.size(); ++w) {
    uint64_t bits = checkedBits_[w];
    while (bits) {
      // The lowest set bit gives the row, and bits &= bits - 1 clears it: word 1 holding 0b1010
      // yields rows 65 and 67, in ascending order.
      const int b = __builtin_ctzll(bits);
      fn(static_cast<Row>(w * 64 + b));
      bits &= bits - 1;
    }
  }
}

FindingSelection ResultSet::CheckedSelection() const {
  if (!results_) return {};
  // The key index is in key order, and the first row of each key in it is
  // the one its check is kept by.
  std::vector<uint32_t> rows;
  rows.reserve(checkedKeys_);
  for (const auto& [key, row] : keyIndex_)
    if (canonical_[row] == row && IsChecked(row)) rows.push_back(row);
  return FindingSelection(*results_, std::move(rows));
}

std::vector<JobFinding> ResultSet::CheckedFindings() const {
  const FindingSelection selection = CheckedSelection();
  std::vector<JobFinding> out;
  out.reserve(selection.size());
  for (size_t i = 0; i < selection.size(); ++i) out.push_back(selection[i]);
  return out;
}

void ResultSet::ListNode(uint32_t node) {
  if (node >= nodes_.size()) return;
  listedNode_ = node;
  // The node's rows are copied, so filtering and sorting never change the node.
  source_ = *nodes_[node].rows;
  ApplyListing();
}

void ResultSet::ListRows(std::vector<Row> rows) {
  listedNode_ = kNoNode;
  source_ = std::move(rows);
  ApplyListing();
}

std::vector<Row> ResultSet::RowsOf(const std::vector<FoundItem>& items) const {
  std::vector<Row> rows;
  for (const FoundItem& item : items) {
    const CheckKey key = CheckKey::Of(item);
    // Binary search over the key-sorted index; the first match is the key's canonical row, and
    // items with no matching key add nothing.
    auto it = std::lower_bound(keyIndex_.begin(), keyIndex_.end(), key,
                               [](const std::pair<CheckKey, Row>& e, const CheckKey& k) { return e.first < k; });
    if (it != keyIndex_.end() && it->first == key) rows.push_back(it->second);
  }
  return rows;
}

void ResultSet::SetFilter(const FindingFilter& filter) {
  filter_ = filter;
  ApplyListing();
}

bool ResultSet::Passes(Row row) const {
  FindingFacts facts = FactsOf(Item(row));
  // The folder path is asked for only when the filter needs it.
  if (filter_.NeedsFolderPath()) facts.folderPath = PathOf(row);
  return filter_.Matches(facts);
}

void ResultSet::ApplyListing() {
  if (filter_.Empty()) {
    listed_ = source_;
  } else {
    listed_.clear();
    for (Row r : source_)
      if (Passes(r)) listed_.push_back(r);
  }
  // The order is applied only once SortBy has chosen a column.
  if (sorted_) ApplyOrder();
}

uint64_t ResultSet::ListedChecked() const {
  uint64_t count = 0;
  for (Row r : listed_) count += IsChecked(r) ? 1 : 0;
  return count;
}

CheckState ResultSet::ListedState() const {
  const uint64_t checked = ListedChecked();
  if (checked == 0) return CheckState::kUnchecked;
  // An empty listing counts as unchecked, since the checked count is 0.
  return checked == listed_.size() ? CheckState::kChecked : CheckState::kPartial;
}

void ResultSet::CheckListed(bool on) {
  for (Row r : listed_) SetChecked(r, on);
}

void ResultSet::SortBy(Column column) {
  const int c = static_cast<int>(column);
  if (c < 0 || c >= static_cast<int>(Column::kCount)) return;
  // A tag of 1 means ascending and -1 descending. Text columns go from 0 to ascending on the first
  // click and number or date columns to descending, and each later click flips the tag.
  int& tag = sortTag_[c];
  switch (column) {
    case Column::kName:
    case Column::kType:
    case Column::kCondition:
      tag = tag == 1 ? -1 : 1;
      break;
    case Column::kSize:
    case Column::kModified:
    case Column::kCreated:
      tag = tag == -1 ? 1 : -1;
      break;
    default:
      break;  // Path keeps its tag: descending
  }
  sortColumn_ = column;
  sorted_ = true;
  ApplyOrder();
}

namespace {
// Best first: intact, a guess, partly overwritten (less before more),
// damaged, and last what cannot be told.
int ConditionRank(const FindingState& state) {
  switch (state.condition) {
    case FindingCondition::kGood:
      return 0;
    case FindingCondition::kUncertain:
      return 1;
    case FindingCondition::kOverwritten:
      // 42% overwritten gives 142; percents up to 100 stay between uncertain and damaged.
      return 100 + static_cast<int>(state.overwrittenPercent);
    case FindingCondition::kDamaged:
      return 300;
    case FindingCondition::kEncrypted:
    case FindingCondition::kUnsupported:
      return 350;
    default:
      return 400;
  }
}
}  // namespace

void ResultSet::ApplyOrder() {
  // Only a tag of 1 sorts ascending.
  const bool ascending = sortTag_[static_cast<int>(sortColumn_)] == 1;
  auto order = [ascending](int cmp, Row a, Row b) {
    // Equal values fall back to ascending row order in both directions.
    if (cmp != 0) return ascending ? cmp < 0 : cmp > 0;
    return a < b;
  };
  const SearchFindings& res = *results_;
  switch (sortColumn_) {
    case Column::kName: {
      // The first eight lower-cased bytes as one number decide most pairs;
      // only rows that share them are compared by their whole names.
      std::vector<std::pair<uint64_t, Row>> keyed(listed_.size());
      for (size_t i = 0; i < listed_.size(); ++i) keyed[i] = {NamePrefixKey(res.Item(listed_[i])), listed_[i]};
      std::sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
        // Differing prefix keys decide at once; equal prefixes fall through to the full
        // case-insensitive names.
        if (x.first != y.first) return ascending ? x.first < y.first : x.first > y.first;
        const int cmp = CompareNoCase(res.Item(x.second).Name(), res.Item(y.second).Name());
        return order(cmp, x.second, y.second);
      });
      for (size_t i = 0; i < keyed.size(); ++i) listed_[i] = keyed[i].second;
      break;
    }
    case Column::kSize:
      // Folders before files, then the sizes.
      SortByKey(listed_, ascending, [&res](Row r) {
        const FoundItem& item = res.Item(r);
        // Rank 0 for folders and 1 for files; a descending sort reverses the rank too, so files
        // then come before folders.
        return NumberKey{item.isFolder ? 0u : 1u, item.size};
      });
      break;
    case Column::kModified:
      SortByKey(listed_, ascending, [&res](Row r) { return NumberKey{0, res.Item(r).modificationTime}; });
      break;
    case Column::kCreated:
      SortByKey(listed_, ascending, [&res](Row r) { return NumberKey{0, res.Item(r).creationTime}; });
      break;
    case Column::kType: {
      std::sort(listed_.begin(), listed_.end(), [&](Row a, Row b) {
        // The type texts are rebuilt on every comparison.
        return order(CompareNoCase(TypeColumnText(res.Item(a)), TypeColumnText(res.Item(b))), a, b);
      });
      break;
    }
    case Column::kCondition:
      std::sort(listed_.begin(), listed_.end(), [&](Row a, Row b) {
        return order(Compare3(ConditionRank(ConditionOf(a)), ConditionRank(ConditionOf(b))), a, b);
      });
      break;
    case Column::kPath: {
      // Each listed row's path is fetched once here before sorting, not on each comparison.
      std::map<Row, std::string> paths;
      for (Row r : listed_) paths.emplace(r, PathOf(r));
      std::sort(listed_.begin(), listed_.end(),
                [&](Row a, Row b) { return order(CompareNoCase(paths[a], paths[b]), a, b); });
      break;
    }
    default:
      break;
  }
}

std::string ResultSet::PathOf(Row row) const {
  // Empty when there is no path source or the row is out of range.
  if (!pathSource_ || row >= ResultCount()) return std::string();
  auto it = pathCache_.find(row);
  if (it != pathCache_.end()) return it->second;
  // The whole cache is dropped once it passes 20000 entries, which bounds its size.
  if (pathCache_.size() > 20000) pathCache_.clear();
  std::string path = pathSource_(At(row));
  pathCache_.emplace(row, path);
  return path;
}


}  // namespace nuvarin::ui
