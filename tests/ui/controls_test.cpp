// The program's own controls: the disk list tree, the tri-state check tree
// and the button that reports the mouse coming and going.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "ui/button_ex_ui.h"
#include "ui/disk_list_ui.h"
#include "ui/file_tree_ui.h"

namespace nuvarin::ui {
namespace {

// The texts of the rows the view shows, top to bottom.
QStringList VisibleRows(QTreeView& view) {
  QStringList rows;
  for (QModelIndex i = view.model()->index(0, 0); i.isValid(); i = view.indexBelow(i)) {
    rows << i.data().toString();
  }
  return rows;
}

DiskListRow Row(const char* text, int tag = 0) {
  return DiskListRow{{QString::fromLatin1(text), QStringLiteral("NTFS"), QStringLiteral("1 GB")}, {}, tag, {}};
}

class DiskList : public ::testing::Test {
 protected:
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
  const QPersistentModelIndex partition = list_.Model()->index(1, 0, disk1_);
  ASSERT_EQ(partition.data().toString(), QStringLiteral("D:"));
  list_.setCurrentIndex(partition);
  EXPECT_EQ(list_.SelectedTag().toInt(), 2);

  list_.RemoveRow(disk1_);
  EXPECT_FALSE(partition.isValid());
  EXPECT_EQ(VisibleRows(list_), (QStringList{"Disk 2", "E:"}));
  ASSERT_EQ(removed.count(), 2);
  EXPECT_TRUE(removed[0][0].value<QModelIndex>().isValid());    // the partitions beneath
  EXPECT_FALSE(removed[1][0].value<QModelIndex>().isValid());   // then the disk row
  EXPECT_NE(list_.SelectedTag(), QVariant(2));
}

TEST_F(DiskList, NamedRowsAreFoundAndSelectionsReported) {
  const QModelIndex header = list_.AddRow({}, DiskListRow{{"Image File"}, {}, {}, "ImageFile"});
  const QModelIndex image = list_.AddRow(header, Row("card.img", 1001));
  EXPECT_EQ(list_.Model()->FindByName(QStringLiteral("ImageFile")), header);
  EXPECT_FALSE(list_.Model()->FindByName(QStringLiteral("Nothing")).isValid());

  QSignalSpy selected(&list_, &CDiskListUI::rowSelected);
  QSignalSpy activated(&list_, &CDiskListUI::rowActivated);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, list_.visualRect(image).center());
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(list_.Model()->Tag(selected[0][0].value<QModelIndex>()).toInt(), 1001);
  QTest::mouseDClick(list_.viewport(), Qt::LeftButton, {}, list_.visualRect(image).center());
  ASSERT_EQ(activated.count(), 1);
  EXPECT_EQ(activated[0][0].value<QModelIndex>(), image);
  EXPECT_TRUE(list_.isExpanded(header));  // a double-click acts, it does not fold
}

class FileTree : public ::testing::Test {
 public:
  // Photo (jpg, png) and Audio (mp3); the jpg node has two files.
  void SetUp() override {
    photo_ = model().AddNode({}, QStringLiteral("Photo"));
    jpg_ = model().AddNode(photo_, QStringLiteral("jpg"));
    png_ = model().AddNode(photo_, QStringLiteral("png"));
    file1_ = model().AddNode(jpg_, QStringLiteral("a.jpg"));
    file2_ = model().AddNode(jpg_, QStringLiteral("b.jpg"));
    audio_ = model().AddNode({}, QStringLiteral("Audio"));
    mp3_ = model().AddNode(audio_, QStringLiteral("mp3"));
  }
  FileTreeModel& model() { return *tree_.Model(); }
  Qt::CheckState State(const QModelIndex& i) { return model().CheckState(i); }

  CFileTreeUI tree_;
  QModelIndex photo_, jpg_, png_, file1_, file2_, audio_, mp3_;
};

TEST_F(FileTree, CheckingANodeChecksEverythingBeneathAndRecomputesAbove) {
  struct Step {
    const char* what;
    QModelIndex FileTree::*node;
    Qt::CheckState state;
    // photo, jpg, png, file1, file2, audio, mp3 afterwards
    std::vector<Qt::CheckState> after;
  };
  const auto U = Qt::Unchecked, C = Qt::Checked, H = Qt::PartiallyChecked;
  const std::vector<Step> steps = {
      {"an only child checks its parent fully", &FileTree::mp3_, C, {U, U, U, U, U, C, C}},
      {"one of two children half-checks", &FileTree::png_, C, {H, U, C, U, U, C, C}},
      {"a node checks its subtree", &FileTree::jpg_, C, {C, C, C, C, C, C, C}},
      {"one file off half-checks every node above", &FileTree::file1_, U, {H, H, C, U, C, C, C}},
      {"a half-checked node checked becomes fully checked", &FileTree::photo_, H, {C, C, C, C, C, C, C}},
      {"unchecking the top clears the subtree", &FileTree::photo_, U, {U, U, U, U, U, C, C}},
  };
  for (const Step& step : steps) {
    model().SetCheckState(this->*step.node, step.state);
    const std::vector<Qt::CheckState> now = {State(photo_), State(jpg_), State(png_), State(file1_),
                                             State(file2_), State(audio_), State(mp3_)};
    EXPECT_EQ(now, step.after) << step.what;
  }
}

TEST_F(FileTree, AClickOnACheckBoxIsReportedOnceForThatNode) {
  tree_.resize(300, 300);
  tree_.expandAll();
  tree_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree_));
  QSignalSpy changed(&model(), &FileTreeModel::checkStateChanged);
  model().SetCheckState(file1_, Qt::Checked);
  ASSERT_EQ(State(jpg_), Qt::PartiallyChecked);
  changed.clear();

  // Through the view's own check box handling, as a user's click does.
  ASSERT_TRUE(model().setData(jpg_, Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>(), jpg_);
  EXPECT_EQ(State(file2_), Qt::Checked);
  EXPECT_EQ(State(photo_), Qt::PartiallyChecked);  // png still unchecked
  EXPECT_EQ(model().data(jpg_, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(model().flags(jpg_) & Qt::ItemIsUserCheckable);

  // A double-click opens and closes a node.
  const QRect photoRow = tree_.visualRect(photo_);
  ASSERT_TRUE(tree_.isExpanded(photo_));
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, {}, photoRow.center());
  QTest::mouseDClick(tree_.viewport(), Qt::LeftButton, {}, photoRow.center());
  EXPECT_FALSE(tree_.isExpanded(photo_));
}

TEST_F(FileTree, AChildAddedUnderACheckedNodeRecomputesIt) {
  model().SetCheckState(photo_, Qt::Checked);
  const QModelIndex gif = model().AddNode(photo_, QStringLiteral("gif"));
  EXPECT_EQ(State(gif), Qt::Unchecked);
  EXPECT_EQ(State(photo_), Qt::PartiallyChecked);
  model().SetCheckState(gif, Qt::Checked);
  EXPECT_EQ(State(photo_), Qt::Checked);
}

TEST_F(FileTree, AWideNodeIsCheckedInOneStep) {
  const QModelIndex other = model().AddNode({}, QStringLiteral("Other"));
  for (int i = 0; i < 50000; ++i) model().AddNode(other, QString::number(i));
  model().SetCheckState(other, Qt::Checked);
  EXPECT_EQ(State(model().index(49999, 0, other)), Qt::Checked);
  // Each child checked one by one keeps the parent right at every step.
  model().SetCheckState(other, Qt::Unchecked);
  for (int i = 0; i < 50000; ++i) model().SetCheckState(model().index(i, 0, other), Qt::Checked);
  EXPECT_EQ(State(other), Qt::Checked);
  model().SetCheckState(model().index(123, 0, other), Qt::Unchecked);
  EXPECT_EQ(State(other), Qt::PartiallyChecked);
}

TEST(ButtonEx, HotWhileTheMouseIsOverAnEnabledButton) {
  CButtonExUI button;
  button.setText(QStringLiteral("Deep Recovery"));
  button.show();
  QSignalSpy on(&button, &CButtonExUI::onHot);
  QSignalSpy off(&button, &CButtonExUI::offHot);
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

  button.setEnabled(false);
  enter();
  leave();
  EXPECT_FALSE(button.IsHot());
  EXPECT_EQ(on.count(), 1);
  EXPECT_EQ(off.count(), 1);

  // Disabled under the mouse: no longer hot, and nothing reported.
  button.setEnabled(true);
  enter();
  button.setEnabled(false);
  EXPECT_FALSE(button.IsHot());
  EXPECT_EQ(on.count(), 2);
  EXPECT_EQ(off.count(), 1);
}

}  // namespace
}  // namespace nuvarin::ui
