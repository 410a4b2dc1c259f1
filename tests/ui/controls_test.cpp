// The program's own controls: the disk list tree, the tree view of the result
// page's trees and the button that reports the mouse coming and going.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "ui/button_ex_ui.h"
#include "ui/disk_list_ui.h"
#include "ui/file_tree_ui.h"

namespace nuvarin::ui {
namespace {

// The texts of the rows the view shows, top to bottom.
QStringList VisibleRows(QTreeView& view) {
  QStringList rows;
  // indexBelow visits only the rows the view shows, so children of a collapsed disk are skipped;
  // the walk ends on the invalid index after the last row.
  for (QModelIndex i = view.model()->index(0, 0); i.isValid(); i = view.indexBelow(i)) {
    rows << i.data().toString();
  }
  return rows;
}

// Fills the three columns (text, "NTFS", "1 GB"), puts the tag in the third field, and leaves the
// name in the fourth field empty; FindByName matches on that name.
DiskListRow Row(const char* text, int tag = 0) {
  return DiskListRow{{QString::fromLatin1(text), QStringLiteral("NTFS"), QStringLiteral("1 GB")}, {}, tag, {}};
}

class DiskList : public ::testing::Test {
 protected:
  // Builds Disk 1 with C: and D:, then Disk 2 with E:, and only then adds F: under Disk 1. Tags 1
  // to 4 identify the partitions.
  void SetUp() override {
    list_.Model()->SetHeaders({"Media Name", "Type", "Size"});
    list_.resize(400, 400);
    list_.show();
    disk1_ = list_.AddRow({}, Row("Disk 1"));
    list_.AddRow(disk1_, Row("C:", 1));
    list_.AddRow(disk1_, Row("D:", 2));
    disk2_ = list_.AddRow({}, Row("Disk 2"));
    list_.AddRow(disk2_, Row("E:", 3));
    // A partition found later still comes right after disk 1's others.
    list_.AddRow(disk1_, Row("F:", 4));
  }
  CDiskListUI list_;
  QModelIndex disk1_, disk2_;
};

TEST_F(DiskList, RowsFollowTheirDiskAndNewDisksStartExpanded) {
  // Expected order: each partition sits directly under its own disk, in the order it was added.
  // The level is 0 for a disk, 1 for a partition, and -1 for the invalid root index.
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 1", "C:", "D:", "F:", "Disk 2", "E:"}));
  EXPECT_EQ(list_.Model()->Level(disk1_), 0);
  EXPECT_EQ(list_.Model()->Level(list_.Model()->index(0, 0, disk1_)), 1);
  EXPECT_EQ(list_.Model()->Level({}), -1);
  EXPECT_EQ(list_.Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole), QStringLiteral("Size"));
}

TEST_F(DiskList, CollapseHidesAndExpandRestoresTheOrder) {
  list_.setExpanded(disk1_, false);
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 1", "Disk 2", "E:"}));
  // A row added beneath a collapsed disk stays hidden until it opens.
  list_.AddRow(disk1_, Row("G:", 5));
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 1", "Disk 2", "E:"}));
  list_.setExpanded(disk1_, true);
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 1", "C:", "D:", "F:", "G:", "Disk 2", "E:"}));
}

TEST_F(DiskList, RemovingADiskRemovesItsPartitionsFirst) {
  QSignalSpy removed(list_.Model(), &QAbstractItemModel::rowsAboutToBeRemoved);
  // A persistent index follows D: through model changes and turns invalid once the row is removed.
  const QPersistentModelIndex partition = list_.Model()->index(1, 0, disk1_);
  ASSERT_EQ(partition.data().toString(), QStringLiteral("D:"));
  list_.setCurrentIndex(partition);
  EXPECT_EQ(list_.SelectedTag().toInt(), 2);

  list_.RemoveRow(disk1_);
  EXPECT_FALSE(partition.isValid());
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 2", "E:"}));
  // Two removals are expected in this order. The first has a valid parent, so it takes the
  // partitions under Disk 1. The second has the invalid root as parent, so it takes the disk row
  // itself.
  ASSERT_EQ(removed.count(), 2);
  EXPECT_TRUE(removed[0][0].value<QModelIndex>().isValid());    // the partitions beneath
  EXPECT_FALSE(removed[1][0].value<QModelIndex>().isValid());   // then the disk row
  // After the removal the selection must no longer report D:'s tag 2.
  EXPECT_NE(list_.SelectedTag(), QVariant(2));
}

TEST_F(DiskList, NamedRowsAreFoundAndSelectionsReported) {
  // A named top-level row with no tag, and an image row under it tagged 1001.
  const QModelIndex header = list_.AddRow({}, DiskListRow{{"Image File"}, {}, {}, "ImageFile"});
  const QModelIndex image = list_.AddRow(header, Row("card.img", 1001));
  EXPECT_EQ(list_.Model()->FindByName(QStringLiteral("ImageFile")), header);
  EXPECT_FALSE(list_.Model()->FindByName(QStringLiteral("Nothing")).isValid());

  QSignalSpy selected(&list_, &CDiskListUI::rowSelected);
  QSignalSpy activated(&list_, &CDiskListUI::rowActivated);
  // A single click at the centre of the row's visual rect emits rowSelected exactly once, and the
  // selected row carries the image's tag.
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, list_.visualRect(image).center());
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(list_.Model()->Tag(selected[0][0].value<QModelIndex>()).toInt(), 1001);
  QTest::mouseDClick(list_.viewport(), Qt::LeftButton, {}, list_.visualRect(image).center());
  ASSERT_EQ(activated.count(), 1);
  EXPECT_EQ(activated[0][0].value<QModelIndex>(), image);
  EXPECT_TRUE(list_.isExpanded(header));  // a double-click acts, it does not fold
}

// Photo (jpg, png) and Audio (mp3), each node with a check box its model keeps.
std::unique_ptr<QStandardItemModel> TypeNodes() {
  // appendRow hands every item to its parent item or to the model, so only the returned model
  // needs an owner.
  auto model = std::make_unique<QStandardItemModel>();
  for (const auto& [group, types] : std::vector<std::pair<QString, QStringList>>{
           {QStringLiteral("Photo"), {QStringLiteral("jpg"), QStringLiteral("png")}},
           {QStringLiteral("Audio"), {QStringLiteral("mp3")}}}) {
    auto* node = new QStandardItem(group);
    node->setCheckable(true);
    for (const QString& t : types) {
      auto* child = new QStandardItem(t);
      child->setCheckable(true);
      node->appendRow(child);
    }
    model->appendRow(node);
  }
  return model;
}

class FileTree : public ::testing::Test {
 public:
  void SetUp() override {
    // The tree is expanded, shown and exposed before any test runs, so visualRect gives real
    // on-screen positions for the clicks.
    tree_.setModel(model_.get());
    tree_.resize(300, 300);
    tree_.expandAll();
    tree_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree_));
  }
  // Searches recursively from the first top-level row for the first exact display-text match; the
  // result is invalid when nothing matches.
  QModelIndex Node(const char* text) const {
    const auto found = model_->match(model_->index(0, 0), Qt::DisplayRole, QString::fromLatin1(text), 1,
                                     Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
  }
  void Click(const QModelIndex& node) {
    QTest::mouseClick(tree_.viewport(), Qt::LeftButton, {}, tree_.visualRect(node).center());
  }

  // Declared before tree_, so it is destroyed after tree_; the view never outlives its model.
  std::unique_ptr<QStandardItemModel> model_ = TypeNodes();
  CFileTreeUI tree_;
};

TEST_F(FileTree, ReportsEachNodeThatBecomesCurrentOnce) {
  QSignalSpy selected(&tree_, &CFileTreeUI::nodeSelected);
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* reported;  // null: nothing reported
  };
  // The expanded rows are Photo, jpg, png, Audio, mp3. Clicking png reports png, and clicking it
  // again reports nothing because the current row does not change. Down then moves to Audio, Up
  // back to png, and Home to Photo.
  const std::vector<Step> steps = {
      {"a click", [&] { Click(Node("png")); }, "png"},
      {"a click on the current node", [&] { Click(Node("png")); }, nullptr},
      {"the down key", [&] { QTest::keyClick(&tree_, Qt::Key_Down); }, "Audio"},
      {"the up key", [&] { QTest::keyClick(&tree_, Qt::Key_Up); }, "png"},
      {"the home key", [&] { QTest::keyClick(&tree_, Qt::Key_Home); }, "Photo"},
  };
  for (const Step& step : steps) {
    // Clearing the spy each time makes the count belong to this step alone.
    selected.clear();
    step.act();
    if (!step.reported) {
      EXPECT_EQ(selected.count(), 0) << step.what;
      continue;
    }
    ASSERT_EQ(selected.count(), 1) << step.what;
    EXPECT_EQ(selected[0][0].value<QModelIndex>().data().toString(), QString::fromLatin1(step.reported))
        << step.what;
  }
}

TEST_F(FileTree, KeepsReportingAfterItsModelIsReplaced) {
  auto second = TypeNodes();
  // setModel gives the view a new selection model, so nodeSelected must still be emitted for
  // clicks made in the new model.
  tree_.setModel(second.get());
  tree_.expandAll();
  QSignalSpy selected(&tree_, &CFileTreeUI::nodeSelected);
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, {}, tree_.visualRect(second->index(1, 0)).center());
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][0].value<QModelIndex>(), second->index(1, 0));
  tree_.setModel(model_.get());  // before `second` goes
}

TEST_F(FileTree, ADoubleClickOpensAndClosesANodeAndLeavesItsCheckBox) {
  const QModelIndex photo = Node("Photo");
  ASSERT_TRUE(tree_.isExpanded(photo));
  // Each double-click toggles the node's expansion. The check state stays Unchecked afterwards, so
  // the double-clicks never reach the check box.
  Click(photo);
  QTest::mouseDClick(tree_.viewport(), Qt::LeftButton, {}, tree_.visualRect(photo).center());
  EXPECT_FALSE(tree_.isExpanded(photo));
  QTest::mouseDClick(tree_.viewport(), Qt::LeftButton, {}, tree_.visualRect(photo).center());
  EXPECT_TRUE(tree_.isExpanded(photo));
  EXPECT_EQ(photo.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST(ButtonEx, HotWhileTheMouseIsOverAnEnabledButton) {
  CButtonExUI button;
  button.setText(QStringLiteral("Deep Recovery"));
  button.show();
  QSignalSpy on(&button, &CButtonExUI::onHot);
  QSignalSpy off(&button, &CButtonExUI::offHot);
  // The enter and leave events are sent straight to the button, so the test needs no real pointer;
  // the point (5, 5) lies inside the button.
  auto enter = [&button] {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&button, &event);
  };
  auto leave = [&button] {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&button, &event);
  };

  enter();
  EXPECT_TRUE(button.IsHot());
  EXPECT_TRUE(button.property("hot").toBool());
  leave();
  EXPECT_FALSE(button.IsHot());
  EXPECT_EQ(on.count(), 1);
  EXPECT_EQ(off.count(), 1);

  // While the button is disabled, entering and leaving change nothing: IsHot stays false and both
  // signal counts stay at 1.
  button.setEnabled(false);
  enter();
  leave();
  EXPECT_FALSE(button.IsHot());
  EXPECT_EQ(on.count(), 1);
  EXPECT_EQ(off.count(), 1);

  // Disabled under the mouse: no longer hot, and nothing reported.
  button.setEnabled(true);
  enter();
  // Disabling the button while it is hot clears the hot state but emits no offHot: on is 2 and off
  // is still 1.
  button.setEnabled(false);
  EXPECT_FALSE(button.IsHot());
  EXPECT_EQ(on.count(), 2);
  EXPECT_EQ(off.count(), 1);
}

}  // namespace
}  // namespace nuvarin::ui
