// The monospaced style under each name Notes gives it, in its paragraph styles and its Format menu.
#include <gtest/gtest.h>

#include <string>

#include "EditorKit/MenuCatalog.h"
#include "EditorLogic/PasteReadBack.h"
#include "Platform/Text/StoredStyle.h"
#include "Tests/EditorKit/TriggerBed.h"

using namespace velloran;

namespace {

// The name NotesSim gives the style, in its paragraph styles and as the title of its menu item.
constexpr std::string_view simName = "等宽样式";

// The session's Notes calling the monospaced style `name` wherever it names it.
void nameMonospaced(TriggerBed& bed, const std::string& name) {
    bed.accessibility->attributeChange = [name](std::string_view attribute, AXResult<SessionValue>& answer) {
        if (attribute == "AXTitle" && answer.ok() && answer.value() == SessionValue(std::string(simName))) answer = SessionValue(name);
    };
    bed.accessibility->parameterizedChange = [name](std::string_view attribute, const SessionValue&, AXResult<SessionValue>& answer) {
        if (attribute != "AXAttributedStringForRange" || !answer.ok()) return;
        auto text = *answer.value().as<SessionAttributedText>();
        for (auto& run : text.runs)
            if (auto style = run.attributes.find("AXStyleName"); style != run.attributes.end() && style->second == SessionValue(std::string(simName)))
                style->second = name;
        answer = SessionValue(text);
    };
}

}  // namespace

TEST(MonospacedStyle, EveryNameOfTheStyleIsRecognisedWhereverTheEditorMeetsIt) {
    for (std::string name : {"等宽样式", "固定宽度", "Monostyled", "Monospaced"}) {
        ParsedRun plain{.length = 5};
        ParsedRun code{.length = 1, .styleType = StoredStyle::monospaced};
        TriggerBed bed({.body = ParsedNote{"Plan\n#", {plain, code}}});
        nameMonospaced(bed, name);
        bed.start();

        // A heading marker typed in a code block stays text.
        bed.type(" ");
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), "Plan\n# ") << name;
        EXPECT_EQ(bed.runAt(5).styleType, StoredStyle::monospaced) << name << ": no heading";

        // A pasted code block needs no second press.
        auto inBlock = bed.capture();
        ASSERT_EQ(inBlock.sessionParagraphStyle(), name);
        EXPECT_TRUE(PasteReadBack::alreadyApplied("mono", inBlock.sessionParagraphStyle(), 0)) << name;

        // The menu item under that title is pressed, not stood in for by its key.
        bed.session.hands().select({0_u16, 0_u16});
        MenuCatalog(bed.actions(), *bed.environment).press("mono", bed.capture());
        bed.session.settle();
        EXPECT_TRUE(bed.environment->cachedMenuItems().contains("mono")) << name;
        EXPECT_EQ(bed.runAt(0).styleType, StoredStyle::monospaced) << name;
    }
}
