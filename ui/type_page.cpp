#include "ui/type_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvarin::ui {
namespace {

constexpr int kColumns = 3;  // three read fully at the default width
const char* const kGroupEnglish[kTypeGroupCount] = {"Photo", "Audio", "Video", "Office", "Archive", "Other"};

}  // namespace

CTypePage::CTypePage(QWidget* page, ExtensionRegistry& registry, Messages messages, QObject* parent)
    : QObject(parent), registry_(registry), messages_(std::move(messages)) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("FileTypeScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll);
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(12, 8, 12, 8);
  for (TypeGroup g : kAllTypeGroups) {
    auto* box = new QGroupBox(inner);
    box->setObjectName(QString::fromLatin1(GroupLayoutName(g)));
    auto* grid = new QGridLayout(box);
    auto* head = new QCheckBox(box);
    head->setObjectName(QStringLiteral("Opt%1File").arg(QString::fromLatin1(GroupLayoutName(g)).mid(8)));
    head->setIcon(GroupIcon(g));
    head->setTristate(false);
    groupBoxes_[static_cast<int>(g)] = head;
    grid->addWidget(head, 0, 0, 1, kColumns);
    int i = 0;
    for (const FileTypeOption* o : registry_.Table().GroupOptions(g)) {
      auto* cb = new QCheckBox(QString::fromStdString(o->text), box);
      cb->setIcon(TypeIcon(*o));
      if (!o->controlName.empty()) cb->setObjectName(QString::fromStdString(o->controlName));
      grid->addWidget(cb, 1 + i / kColumns, i % kColumns);
      options_.emplace_back(o, cb);
      connect(cb, &QCheckBox::toggled, this, [this, o, g](bool on) {
        if (syncing_) return;
        registry_.SetOption(*o, on);
        Sync();
        emit groupChanged(g, GroupBox(g)->checkState() != Qt::Unchecked);
      });
      ++i;
    }
    // The state change, not the click, so that the keyboard and the
    // accessibility bus act as the mouse does.
    connect(head, &QCheckBox::stateChanged, this, [this, g] {
      if (syncing_) return;
      // Whichever way the box went: a group not wholly chosen becomes wholly
      // chosen (also from half-checked), a wholly chosen one is cleared.
      const bool on = GroupState(g) != Qt::Checked;
      registry_.SetGroup(g, on);
      Sync();
      emit groupChanged(g, on);
    });
    layout->addWidget(box);
  }
  layout->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
  Retranslate();
  Sync();
}

QCheckBox* CTypePage::OptionBox(const FileTypeOption& option) const {
  for (const auto& [o, cb] : options_)
    if (o == &option) return cb;
  return nullptr;
}

bool CTypePage::OtherItemSelected() const {
  const FileTypeOption* other = registry_.Table().OtherItem();
  return other != nullptr && registry_.Holds(*other);
}

Qt::CheckState CTypePage::GroupState(TypeGroup group) const {
  int on = 0, all = 0;
  for (const FileTypeOption* o : registry_.Table().GroupOptions(group)) {
    ++all;
    on += registry_.Holds(*o) ? 1 : 0;
  }
  return on == 0 ? Qt::Unchecked : (on == all ? Qt::Checked : Qt::PartiallyChecked);
}

void CTypePage::Sync() {
  syncing_ = true;
  // A row is checked while every extension of it is chosen: rows that share
  // an extension show the same.
  for (const auto& [o, cb] : options_) cb->setChecked(registry_.Holds(*o));
  for (TypeGroup g : kAllTypeGroups) groupBoxes_[static_cast<int>(g)]->setCheckState(GroupState(g));
  syncing_ = false;
}

void CTypePage::Retranslate() {
  for (TypeGroup g : kAllTypeGroups) {
    QString text = messages_ ? messages_(GroupMessageKey(g)) : QString();
    if (text.isEmpty()) text = QString::fromLatin1(kGroupEnglish[static_cast<int>(g)]);
    groupBoxes_[static_cast<int>(g)]->setText(text);
  }
}

}  // namespace nuvarin::ui
