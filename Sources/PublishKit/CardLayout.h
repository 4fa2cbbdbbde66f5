#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PublishKit/CardRenderer.h"
#include "PublishKit/DrawnBlocks.h"

namespace velloran {

// A post's blocks laid out by the browser that draws its cards: the page of one content card holding
// every block, loaded by the caller, whose pictures are then drawn at their size, and the pieces they are
// split into laid out in it as they are asked for. Each block is asked once. A script that fails or
// answers what no layout is throws LayoutFailed. One thread, while the page stays loaded.
class CardLayout : public DrawnBlocks {
public:
    struct LayoutFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // `blocks` are those of the loaded page, in its order; `html` gives a block's HTML as the card has it.
    CardLayout(CardRenderer::Script script, const std::vector<PublishBlock>& blocks,
               std::function<std::string(const PublishBlock&)> html);

    double boxHeight() override { return box_; }
    std::optional<DrawnBlock> drawn(const PublishBlock& block) override;

private:
    // Bytes of a text past which its start is laid out in its place: many cards' worth of any text.
    static constexpr size_t longText = 16 * 1024;

    // The block as the browser's script answered for it, its offsets in the block's text.
    std::optional<DrawnBlock> taken(const PublishBlock& block, const nlohmann::json& answer) const;
    nlohmann::json run(const std::string& expression) const;

    CardRenderer::Script script_;
    std::function<std::string(const PublishBlock&)> html_;
    double box_ = 0;
    // By the block's HTML, which is all the browser draws of it.
    std::map<std::string, std::optional<DrawnBlock>, std::less<>> drawn_;
};

}  // namespace velloran
