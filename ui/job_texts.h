// The texts the job windows build from the language table's messages: the
// target of a scan or search stage, the time left and the percentage.
#pragma once
#include <QString>
#include <QStringList>

#include "jobs/job_view.h"

namespace nuvarin::ui {

// The message keys a window words a stage's target with.
struct StageKeys {
  const char* volume;    // one placeholder: the volume's name
  const char* numbered;  // one placeholder: the area's number in the disk list
  const char* image;     // one placeholder: the image path
};
constexpr StageKeys kScanStageKeys{"MSG0701", "MSG0702", "MSG0703"};
constexpr StageKeys kSearchStageKeys{"MSG1201", "MSG1202", "MSG1203"};

// The "stage" text of a scan or search of one target. The scan words an
// image as "<MSG0703> <path>", the search fills MSG1203 with the path.
QString ScanStageText(const JobStage& stage);
QString SearchStageText(const JobStage& stage);

// A duration in the user's language ("1 Min 15 Sec"): the formats of the
// language file's section "Units" (Hours, Minutes, Seconds), from 3600
// seconds on hours and minutes, from 60 on minutes and seconds.
QString DurationText(int64_t seconds);

// The time left: the text of `unknownKey` while no estimate exists (-1),
// else the text of `prefixKey`, one blank and the duration
// ("Time left: 1 Min 15 Sec").
QString TimeLeftText(int32_t etaSeconds, const char* unknownKey, const char* prefixKey);

// "%s %d%%" with the message of `key` and the percent.
QString PercentText(const char* key, int32_t percent);

// The message of `key` in the current language ("" when missing).
QString Message(const char* key);

}  // namespace nuvarin::ui
