// Pictures of the job windows for scripts/screenshots: each window while its
// job runs on a real FAT card (held at a report), the cancel question, and
// the recover window when done with its detail list.
#pragma once
#include <QPixmap>
#include <QString>

#include <functional>

namespace nuvarin::test {

void JobWindowShots(const QString& language, const std::function<void(const QPixmap&, const QString&)>& save);

}  // namespace nuvarin::test
