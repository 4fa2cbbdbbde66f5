#include "App/AppModel.h"

#include <fmt/format.h>

#include "NoteService/NoteService.h"

namespace velloran {

AppModel::AppModel(std::shared_ptr<NoteService> service, std::shared_ptr<ReadOnlyFlag> flag,
                   std::shared_ptr<EditorSettings> editorSettings)
    : service_(std::move(service)),
      flag_(std::move(flag)),
      editorSettings_(std::move(editorSettings)),
      statusLine_(changes_, std::string(checkingLine)),
      readOnly_(changes_, flag_->value()),
      settingsTab_(changes_, "general") {}

void AppModel::refresh() {
    readOnly_.set(flag_->value());
    bool readable = service_->databaseReadableNow();
    auto count = service_->indexCount();
    // Searches and skills wait for the state database: the line says so rather than count what is not.
    statusLine_.set(fmt::format("{}，{}", readable ? "数据库可读" : "数据库不可读",
                                service_->stateProblem() ? "状态库不可用" : fmt::format("索引 {} 条", count)));
}

}  // namespace velloran
