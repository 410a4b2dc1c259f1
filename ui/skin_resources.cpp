#include "ui/skin_resources.h"

#include <QtGlobal>

// Resources of a static library are registered by name, outside any namespace.
static void RegisterSkin() { Q_INIT_RESOURCE(skin); }

namespace nuvarin::ui {

void LoadSkin() {
  static const bool loaded = (RegisterSkin(), true);
  (void)loaded;
}

}  // namespace nuvarin::ui
