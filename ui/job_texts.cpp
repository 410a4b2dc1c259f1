#include "ui/job_texts.h"

#include "app/language_table.h"
#include "app/message_format.h"
#include "storage/text_helpers.h"

namespace nuvarin::ui {

QString Message(const char* key) {
  return app::LanguageTable::Instance().Message(QString::fromLatin1(key));
}

namespace {

QString StageText(const JobStage& stage, const StageKeys& keys, bool imageAsCaption) {
  switch (stage.area) {
    case StageArea::kVolume:
      return app::FormatMessage(Message(keys.volume), {QString::fromStdString(stage.name)});
    case StageArea::kNumbered:
      return app::FormatMessage(Message(keys.numbered), {QString::number(stage.number)});
    case StageArea::kImage: {
      const QString path = QString::fromStdString(stage.path);
      if (imageAsCaption) return app::FormatMessage(QStringLiteral("%s %s"), {Message(keys.image), path});
      return app::FormatMessage(Message(keys.image), {path});
    }
    case StageArea::kNone:
      break;
  }
  return QString::fromStdString(stage.description);
}

}  // namespace

QString ScanStageText(const JobStage& stage) { return StageText(stage, kScanStageKeys, true); }
QString SearchStageText(const JobStage& stage) { return StageText(stage, kSearchStageKeys, false); }

QString TimeLeftText(int32_t etaSeconds, const char* unknownKey, const char* prefixKey,
                     const QString& separator) {
  if (etaSeconds < 0) return Message(unknownKey);
  return Message(prefixKey) + separator + QString::fromStdString(DurationText(etaSeconds));
}

QString PercentText(const char* key, int32_t percent) {
  return app::FormatMessage(QStringLiteral("%s %d%%"), {Message(key), QString::number(percent)});
}

}  // namespace nuvarin::ui
