#include "storage/recovery_engine_base.h"

#include "storage/scan_log_index.h"

namespace nuvarin {

CRecoveryEngineBase::CRecoveryEngineBase(std::filesystem::path logFolder, LogRules rules)
    : logFolder_(std::move(logFolder)), rules_(rules) {}

CRecoveryEngineBase::~CRecoveryEngineBase() {
  if (store_) store_->Close();
}

std::filesystem::path CRecoveryEngineBase::LogFolder() const {
  if (!logFolder_.empty()) return logFolder_;
  return ScanLogIndex::Instance().CurrentLogFolder();
}

int32_t CRecoveryEngineBase::SetProgressCallback(ProgressCallback progress, FileCallback file, void* context,
                                                 int32_t weight) {
  progress_ = progress;
  fileCallback_ = file;
  context_ = context;
  weight_ = weight;
  return kOk;
}

int32_t CRecoveryEngineBase::ReportProgress(int32_t percent, int32_t etaSeconds) const {
  if (!progress_) return 0;
  return progress_(context_, percent, weight_, etaSeconds, 0, 0, 0, 0);
}

ScanLogStore& CRecoveryEngineBase::NewLogStore() {
  if (store_) store_->Close();
  store_ = std::make_unique<ScanLogStore>();
  store_->SetSearchCallback(searchCallback_, searchContext_);
  return *store_;
}

int32_t CRecoveryEngineBase::ReadFolder(const FoundItem* folder, uint32_t depth, std::vector<FoundItem>& out) {
  if (!folder && depth != 0) return kErrInvalidParameter;
  if (!store_) return rules_.folderWithoutLog;
  store_->Flush();
  return store_->ReadFolder(MakeRelationKey(depth, FolderObjectId(folder)), out,
                            rules_.folderFindingWithKey ? folder : nullptr);
}

int32_t CRecoveryEngineBase::CountFolderFiles(const FoundItem* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  if (!folder && depth != 0) return kErrInvalidParameter;
  if (!store_) return rules_.folderWithoutLog;
  store_->Flush();
  return store_->CountFolderFiles(MakeRelationKey(depth, FolderObjectId(folder)), count,
                                  rules_.folderFindingWithKey ? folder : nullptr);
}

uint64_t CRecoveryEngineBase::GetItemCount() { return store_ ? store_->AppendedCount() : 0; }

int32_t CRecoveryEngineBase::GetItemPath(const FoundItem* item, std::string& path) {
  path.clear();
  if (!item) return kErrInvalidParameter;
  if (!store_) return rules_.pathWithoutLog;
  if (rules_.flushBeforePath) store_->Flush();
  return store_->ItemPath(*item, path);
}

int32_t CRecoveryEngineBase::RecoverItem(const FoundItem* item, const std::filesystem::path& destination,
                                         uint32_t baseDepth) {
  return RunRecoveryWalk(*this, item, destination, baseDepth,
                         [this](const FoundItem& one, const std::filesystem::path& path, RecoverQueue& queue) {
                           return RecoverOne(one, path, queue);
                         });
}

int32_t CRecoveryEngineBase::RecoverOne(const FoundItem&, const std::filesystem::path&, RecoverQueue&) {
  return kErrInvalidParameter;
}

int32_t CRecoveryEngineBase::SetSearchCallback(ShortCallback callback, void* context) {
  searchCallback_ = callback;
  searchContext_ = context;
  if (!store_) return rules_.searchCallbackNeedsLog ? kErrInvalidParameter : kOk;
  store_->SetSearchCallback(callback, context);
  return kOk;
}

int32_t CRecoveryEngineBase::SearchItems(const std::string& pattern, std::vector<FoundItem>& out) {
  if (!store_) return 0;
  if (rules_.flushBeforeSearch) store_->Flush();
  return store_->SearchItems(pattern, out);
}

void SetEngineLogFolder(IFileRecoveryParse& engine, const std::filesystem::path& folder) {
  if (auto* base = dynamic_cast<CRecoveryEngineBase*>(&engine)) base->SetLogFolder(folder);
}

}  // namespace nuvarin
