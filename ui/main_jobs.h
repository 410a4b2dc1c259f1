// What the main window hands to other windows: the long jobs (scan, search,
// recovery, disk image) and the questions it asks the user (folders, files,
// message boxes). The program uses the real windows; tests put their own in.
#pragma once
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/image_job.h"
#include "jobs/recover_job.h"
#include "jobs/scan_session.h"
#include "jobs/search_job.h"

class QWidget;

namespace nuvarin::ui {

class IMainJobs {
 public:
  virtual ~IMainJobs() = default;
  // Each returns the job's close code: kJobFinished, kJobCancelled, kJobFailed.
  // The scan and the search are the two steps of the window's session: the
  // scan prepares and scans `targets`, the search reads the logs of the
  // session's targets for `pattern` into the session's findings.
  virtual int Scan(QWidget* parent, ScanSearchSession& session, const std::vector<JobTarget*>& targets,
                   bool professional) = 0;
  virtual int Search(QWidget* parent, ScanSearchSession& session, const std::string& pattern) = 0;
  virtual int Recover(QWidget* parent, FindingSelection checked, const std::filesystem::path& destination,
                      RecoverLayout layout) = 0;
  virtual int CreateImage(QWidget* parent, const ImageJobInput& input) = 0;
};

class IMainDialogs {
 public:
  virtual ~IMainDialogs() = default;
  // A folder for recovered files; empty when cancelled. `byFolder` receives
  // the choice between type folders and the original folders.
  virtual QString ChooseRecoveryFolder(QWidget* parent, bool& byFolder) = 0;
  // Where to save an image, proposing `proposed`; empty when cancelled.
  virtual QString ChooseImageFile(QWidget* parent, const QString& proposed) = 0;
  // Another folder for the scan logs (the one in use, `current`, lies on
  // the area to be scanned); empty when cancelled.
  virtual QString ChooseScanLogFolder(QWidget* parent, const QString& current) = 0;
  // An image file to load; empty when cancelled.
  virtual QString OpenImageFile(QWidget* parent) = 0;
  // A message box of CMessageBox's kinds; 1 for OK.
  virtual int Message(QWidget* parent, int kind, const QString& text) = 0;
};

// The program's own: the job windows, the system dialogs and
// the program's message boxes.
IMainJobs& DefaultJobs();
IMainDialogs& DefaultDialogs();

}  // namespace nuvarin::ui
