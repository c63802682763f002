#include "history_batches.h"

namespace login_replay {

void HistoryBatches::BeforeEvent() {
  if (open_) return;
  if (turns_ != nullptr) turns_->TakeTurn();
  history_.Begin();
  open_ = true;
  events_ = 0;
  begun_ = std::chrono::steady_clock::now();
}

bool HistoryBatches::AfterEvent() {
  ++events_;
  if (events_ >= kBatchEvents) return true;
  return turns_ != nullptr &&
         std::chrono::steady_clock::now() - begun_ >= std::chrono::milliseconds(kOwnHistoryBatchMs);
}

bool HistoryBatches::Commit() {
  if (!open_) return false;
  open_ = false;
  history_.Commit();
  if (turns_ != nullptr) turns_->EndTurn();
  return true;
}

}  // namespace login_replay
