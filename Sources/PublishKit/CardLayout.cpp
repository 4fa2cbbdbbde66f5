#include "PublishKit/CardLayout.h"

#include <utility>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

using nlohmann::json;

// Defines drawnBlock(element) in the page: the element's height and, as far down as the content box
// reaches, where each of its drawn lines starts and ends: rows for a table, else the characters of its
// one text (offsets in UTF-16 units, whose count it gives as well). A character starts a line where it
// stands below the foot of the last one. Answers the height of the content box and every block the
// page holds.
constexpr const char* layoutScript = R"((() => {
  const page = document.querySelector('.page');
  const content = document.querySelector('.content');
  const footer = document.querySelector('.footer');
  const style = getComputedStyle(page);
  const outer = page.getBoundingClientRect();
  const top = outer.top + parseFloat(style.paddingTop);
  const bottom = Math.min(outer.bottom - parseFloat(style.paddingBottom), footer.getBoundingClientRect().top);
  const box = bottom - top;
  globalThis.drawnBlock = (element) => {
    const whole = element.getBoundingClientRect();
    const drawn = { height: whole.height, lines: [] };
    if (element.tagName === 'TABLE') {
      for (const row of element.rows) {
        const rect = row.getBoundingClientRect();
        if (rect.top - whole.top > box) break;
        drawn.lines.push([row.rowIndex, rect.bottom - whole.top]);
      }
      return drawn;
    }
    const text = element.firstChild;
    if (element.childNodes.length !== 1 || text.nodeType !== Node.TEXT_NODE) return drawn;
    drawn.units = text.length;
    const range = document.createRange();
    let foot = -Infinity;
    for (let at = 0; at < text.length;) {
      const unit = text.data.charCodeAt(at);
      const next = Math.min(text.length, at + (unit >= 0xd800 && unit < 0xdc00 ? 2 : 1));
      range.setStart(text, at);
      range.setEnd(text, next);
      const rect = Array.from(range.getClientRects()).find((r) => r.height > 0);
      if (rect) {
        if (rect.top - whole.top > box) break;
        if (rect.top - whole.top >= foot - 0.5) drawn.lines.push([at, rect.bottom - whole.top]);
        const last = drawn.lines[drawn.lines.length - 1];
        last[1] = Math.max(last[1], rect.bottom - whole.top);
        foot = last[1];
      }
      at = next;
    }
    return drawn;
  };
  const scratch = document.createElement('div');
  content.after(scratch);
  globalThis.drawnPiece = (html) => {
    scratch.innerHTML = html;
    const drawn = scratch.childElementCount === 1 ? drawnBlock(scratch.firstElementChild) : null;
    scratch.replaceChildren();
    return drawn;
  };
  return { box, blocks: Array.from(content.children, drawnBlock) };
})())";

// The byte offsets in `text` of ascending UTF-16 offsets; none when one is not a character's start.
std::optional<std::vector<size_t>> byteOffsets(std::string_view text, const std::vector<size_t>& units) {
    std::vector<size_t> bytes;
    size_t offset = 0, unit = 0;
    for (size_t wanted : units) {
        while (unit < wanted && offset < text.size()) {
            auto [codePoint, next] = Unicode::decodeCodePoint(text, offset);
            unit += codePoint > 0xFFFF ? 2 : 1;
            offset = next;
        }
        if (unit != wanted) return std::nullopt;
        bytes.push_back(offset);
    }
    return bytes;
}

}  // namespace

CardLayout::CardLayout(CardRenderer::Script script, const std::vector<PublishBlock>& blocks,
                       std::function<std::string(const PublishBlock&)> html)
    : script_(std::move(script)), html_(std::move(html)) {
    json answer = run(layoutScript);
    if (!answer.is_object() || !answer.value("box", json()).is_number() || !answer.value("blocks", json()).is_array() ||
        answer["blocks"].size() != blocks.size())
        throw LayoutFailed("the card page laid out other blocks than it was given");
    box_ = answer["box"].get<double>();
    if (box_ <= 0) throw LayoutFailed("the card page has no content box");
    for (size_t i = 0; i < blocks.size(); ++i) drawn_.emplace(html_(blocks[i]), taken(blocks[i], answer["blocks"][i]));
}

std::optional<DrawnBlock> CardLayout::drawn(const PublishBlock& block) {
    std::string html = html_(block);
    if (auto known = drawn_.find(html); known != drawn_.end()) return known->second;
    // A piece of a block holds no picture, which the page would draw only once it had loaded.
    auto drawnPiece = [&](const PublishBlock& piece) {
        return taken(piece, run("drawnPiece(" + json(html_(piece)).dump() + ")"));
    };
    std::optional<DrawnBlock> drawn;
    // What is left of a long text is split again card after card: its start, taller than a card, says
    // all a split needs, where laying the whole out each time would cost as much as the text is long.
    if (block.kind != PublishBlock::Kind::table && block.text.size() > longText) {
        PublishBlock start = block;
        start.text = Unicode::charactersWithin(block.text, longText);
        drawn = drawnPiece(start);
        if (drawn && drawn->height <= box_) drawn.reset();
    }
    if (!drawn) drawn = drawnPiece(block);
    return drawn_.emplace(std::move(html), std::move(drawn)).first->second;
}

std::optional<DrawnBlock> CardLayout::taken(const PublishBlock& block, const json& answer) const {
    if (!answer.is_object() || !answer.value("height", json()).is_number()) return std::nullopt;
    DrawnBlock drawn{.height = answer["height"].get<double>(), .lines = {}};
    std::vector<size_t> starts;
    std::vector<double> bottoms;
    for (const auto& line : answer.value("lines", json::array())) {
        if (!line.is_array() || line.size() != 2 || !line[0].is_number_unsigned() || !line[1].is_number()) return drawn;
        starts.push_back(line[0].get<size_t>());
        bottoms.push_back(line[1].get<double>());
    }
    if (block.kind == PublishBlock::Kind::table) {
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] != i || i >= block.cellText.size()) return DrawnBlock{drawn.height, {}};
    } else {
        // Lines are told only of a text the page holds as the block has it.
        if (answer.value("units", json()) != json(Unicode::utf16Length(block.text))) return drawn;
        auto offsets = byteOffsets(block.text, starts);
        if (!offsets) return drawn;
        starts = std::move(*offsets);
    }
    for (size_t i = 0; i < starts.size(); ++i) drawn.lines.push_back({starts[i], bottoms[i]});
    return drawn;
}

json CardLayout::run(const std::string& expression) const {
    try {
        return script_(expression);
    } catch (const std::exception& failure) {
        throw LayoutFailed(failure.what());
    }
}

}  // namespace velloran
