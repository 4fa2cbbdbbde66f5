#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "PublishKit/CardRenderer.h"
#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/PublishOutput.h"
#include "PublishKit/ThemeFiles.h"
#include "PublishKit/XHSPaginator.h"

// The Xiaohongshu writer: a card post's title, body and tags within their limits, and its cards as
// 1080 × 1440 pages drawn into "01.png", "02.png", … in the output folder.
namespace velloran::XHSCards {

inline constexpr int cardWidth = 1080;
inline constexpr int cardHeight = 1440;

// A block as a content card draws it: one element.
std::string blockHTML(const PublishBlock& block);

// One card as a self-contained HTML page in the theme's colours and font. Theme values that could
// leave their declaration in the style sheet are replaced by the built-in ones; all text is escaped.
std::string pageHTML(const XHSPage& page, std::string_view title, const XHSStyle& style, bool showNumbers);

// The position of the cover title among `count` candidates for a choice counted from 0: one past the
// candidates takes the nearest; with fewer than two there is nothing to choose.
size_t chosenTitle(size_t count, int64_t choice);

// `titles`, `body` and `tags` are a model's rewrite and replace the document's own: titles when the
// list is not empty, body and tags when given. The options' choice names the cover title as
// chosenTitle() takes it; a notice says which title one past the candidates got. With `renderCards` every card is drawn with `renderer`,
// or a CardSnapshot of the run's own when none is given, and written atomically into `directory`, a
// folder of the run's own (the export moves the cards into the output folder). Throws the renderer's
// error or the file system's, and WRITE_FAILED when `stop` (shutting down) or `cancel` is requested,
// which are checked before each card; the cards written before a failure stay.
PublishOutput write(const PublishDoc& document, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::filesystem::path>& themes, const std::vector<std::string>& titles,
                    const std::optional<std::string>& body, const std::optional<std::vector<std::string>>& tags,
                    bool renderCards, CardRenderer* renderer = nullptr, std::stop_token stop = {},
                    std::stop_token cancel = {});

// The number of the card a file of this name is ("03.png", "100.png"), or none.
std::optional<int64_t> cardNumber(const std::string& name);

}  // namespace velloran::XHSCards
