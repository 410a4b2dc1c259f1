// The file-type page: the file-type table as six groups of check boxes. A
// group's box switches the whole group in the extension registry (as the
// start page's boxes do); a type's box switches that type alone.
#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "ui/file_icons.h"

class QCheckBox;
class QWidget;
namespace Ui {
class TypePage;
}

namespace nuvarin::ui {

class CTypePage : public QObject {
  Q_OBJECT
 public:
  using Messages = std::function<QString(const char* key)>;
  CTypePage(QWidget* page, ExtensionRegistry& registry, Messages messages, QObject* parent = nullptr);
  ~CTypePage() override;

  // Shows what the registry holds now (after the start page changed groups).
  void Sync();
  void Retranslate();
  QCheckBox* GroupBox(TypeGroup group) const { return groupBoxes_[static_cast<int>(group)]; }
  QCheckBox* OptionBox(const FileTypeOption& option) const;
  // The catch-all type is chosen: unknown types are listed under Other.
  bool OtherItemSelected() const;
  // Checked when every row of the group is chosen, unchecked when none is.
  Qt::CheckState GroupState(TypeGroup group) const;

 signals:
  // The choice changed; the group's state for the start page's box.
  void groupChanged(TypeGroup group, bool anyOn);

 private:
  std::unique_ptr<Ui::TypePage> form_;  // the page's frame, from TypePage.ui
  ExtensionRegistry& registry_;
  Messages messages_;
  QCheckBox* groupBoxes_[kTypeGroupCount] = {};
  std::vector<std::pair<const FileTypeOption*, QCheckBox*>> options_;
  bool syncing_ = false;
};

}  // namespace nuvarin::ui
