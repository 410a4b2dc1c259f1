/*
 * Builds the job windows' texts by looking up keys in the language table and filling them with
 * app::FormatMessage: a stage's target, a duration, the time left and a percentage. StageText
 * picks the key by the stage's area. DurationText reads its formats from the "Units" section,
 * falling back to built-in English. TimeLeftText puts a caption in front of DurationText's result.
 */
#include "ui/job_texts.h"

#include "language/language_table.h"
#include "language/message_format.h"
#include "storage/text_helpers.h"

namespace nuvarin::ui {

QString Message(const char* key) {
  return app::LanguageTable::Instance().Message(QString::fromLatin1(key));
}

namespace {

// For kNone, or any area the switch does not handle, the stage's own description is returned
// unchanged.
QString StageText(const JobStage& stage, const StageKeys& keys, bool imageAsCaption) {
  switch (stage.area) {
    case StageArea::kVolume:
      return app::FormatMessage(Message(keys.volume), {QString::fromStdString(stage.name)});
    case StageArea::kNumbered:
      return app::FormatMessage(Message(keys.numbered), {QString::number(stage.number)});
    case StageArea::kImage: {
      const QString path = QString::fromStdString(stage.path);
      // The scan uses the message as a caption and puts the path after it with one blank, instead
      // of filling the message's placeholder.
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

QString DurationText(int64_t seconds) {
  // The units in the user's language; the program's own English where a
  // language file lacks them.
  auto& table = app::LanguageTable::Instance();
  app::TextMap& units = table.Section(QStringLiteral("Units"));
  auto format = [&units](const char* key, const char* english) {
    const QString text = app::LanguageTable::Text(units, QString::fromLatin1(key));
    return text.isEmpty() ? QString::fromLatin1(english) : text;
  };
  // A negative duration is treated as zero, giving the seconds format with 0.
  if (seconds < 0) seconds = 0;
  // For example, 4000 seconds gives 4000/3600 = 1 hour and (4000%3600)/60 = 6 minutes, so "1 Hour
  // 6 Min"; the remaining 40 seconds are dropped.
  if (seconds > 3599)
    return app::FormatMessage(format("Hours", "%d Hour %d Min"),
                              {QString::number(seconds / 3600), QString::number((seconds % 3600) / 60)});
  // For example, 75 seconds gives 75/60 = 1 and 75%60 = 15, so "1 Min 15 Sec".
  if (seconds > 59)
    return app::FormatMessage(format("Minutes", "%d Min %d Sec"),
                              {QString::number(seconds / 60), QString::number(seconds % 60)});
  return app::FormatMessage(format("Seconds", "%d Sec"), {QString::number(seconds)});
}

QString TimeLeftText(int32_t etaSeconds, const char* unknownKey, const char* prefixKey) {
  // Any negative estimate, not only -1, gives the unknown text.
  if (etaSeconds < 0) return Message(unknownKey);
  // "Time left: 5 Sec": the caption and the value apart by one blank.
  QString caption = Message(prefixKey);
  // An empty caption gets no blank, so the result is the duration alone.
  if (!caption.isEmpty() && !caption.back().isSpace()) caption += QLatin1Char(' ');
  return caption + DurationText(etaSeconds);
}

QString PercentText(const char* key, int32_t percent) {
  return app::FormatMessage(QStringLiteral("%s %d%%"), {Message(key), QString::number(percent)});
}

}  // namespace nuvarin::ui
