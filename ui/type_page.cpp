#include "ui/type_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>

#include "ui/common_texts.h"
#include "ui_TypePage.h"

namespace nuvarin::ui {
namespace {

constexpr int kColumns = 3;  // three read fully at the default width
const char* const kGroupEnglish[kTypeGroupCount] = {"Photo", "Audio", "Video", "Office", "Archive", "Other"};

}  // namespace

CTypePage::CTypePage(QWidget* page, ExtensionRegistry& registry, Messages messages, QObject* parent)
    : QObject(parent), form_(std::make_unique<Ui::TypePage>()), registry_(registry), messages_(std::move(messages)) {
  form_->setupUi(page);
  // Tab walks each group's box, then its rows, then the next group.
  QWidget* previous = nullptr;
  auto chain = [&previous](QWidget* next) {
    if (previous) QWidget::setTabOrder(previous, next);
    previous = next;
  };
  for (TypeGroup g : kAllTypeGroups) {
    auto* box = page->findChild<QGroupBox*>(QString::fromLatin1(GroupLayoutName(g)));
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* head = box->findChild<QCheckBox*>(QStringLiteral("Opt%1File").arg(QString::fromLatin1(GroupLayoutName(g)).mid(8)));
    head->setIcon(GroupIcon(g));
    groupBoxes_[static_cast<int>(g)] = head;
    chain(head);
    int i = 0;
    for (const FileTypeOption* o : registry_.Table().GroupOptions(g)) {
      auto* cb = new QCheckBox(box);
      cb->setIcon(TypeIcon(*o));
      if (!o->controlName.empty()) cb->setObjectName(QString::fromStdString(o->controlName));
      grid->addWidget(cb, 1 + i / kColumns, i % kColumns);
      chain(cb);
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
  }
  Retranslate();
  Sync();
}

CTypePage::~CTypePage() = default;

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
  for (const auto& [o, cb] : options_) cb->setText(FileTypeRowText(o->text));
  for (TypeGroup g : kAllTypeGroups) {
    QString text = messages_ ? messages_(GroupMessageKey(g)) : QString();
    if (text.isEmpty()) text = QString::fromLatin1(kGroupEnglish[static_cast<int>(g)]);
    groupBoxes_[static_cast<int>(g)]->setText(text);
  }
}

}  // namespace nuvarin::ui
