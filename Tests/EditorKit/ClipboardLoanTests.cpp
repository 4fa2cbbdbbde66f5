/*
 * Lends the session's pasteboards to the editor through ClipboardLoan and checks that the user's
 * content comes back. A test lets the user copy something, begins a loan, writes through it,
 * advances the session's time and compares what the pasteboard holds. Loans work through the
 * FaultyPasteboards wrapper, while the user's copies and the checks go straight to the session, so
 * an injected fault strikes only the loan's own calls. The give-back falls due 0.5 s after the
 * last write and belongs to the registry in the environment, so it outlives the loan object.
 */
#include "EditorKit/ClipboardLoan.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "Platform/Tasks/TaskScope.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace velloran {
// Items as their types and texts, for readable failures.
void PrintTo(const PasteboardItem& item, std::ostream* out) {
    *out << "{";
    // Bytes are printed as raw text. gtest finds PrintTo() by argument-dependent lookup, so it has
    // to stand in the namespace of the item type.
    for (const auto& [type, bytes] : item.values) *out << " " << type << "=" << std::string(bytes.begin(), bytes.end());
    *out << " }";
}
}  // namespace velloran

namespace {

using Item = ClipboardLoan::Item;
using Items = std::vector<Item>;

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

Item plainItem(std::string_view text) { return {{{std::string(PasteboardType::plainText), bytesOf(text)}}}; }

// One item with two types: Fault::droppedType takes the html away and leaves the text, so the item
// comes out changed, not missing.
Item htmlItem(std::string_view html, std::string_view text) {
    return {{{std::string(PasteboardType::html), bytesOf(html)}, {std::string(PasteboardType::plainText), bytesOf(text)}}};
}

// The session's pasteboards as the application reaches them, with one fault of a real pasteboard when
// asked: the next write is made but its answer says refused, a type drops out of it, or the read that
// follows it finds no data. Each fault strikes once.
class FaultyPasteboards : public Pasteboards {
public:
    // The faults differ in what the writer is told: unansweredWrite answers false although the
    // content is there, droppedType passes on the inner answer although the html is gone, and
    // unreadableAfterWrite shows only when the content is read back.
    enum class Fault { none, unansweredWrite, droppedType, unreadableAfterWrite };

    explicit FaultyPasteboards(std::shared_ptr<Pasteboards> inner) : inner_(std::move(inner)) {}
    Fault fault = Fault::none;
    // Keep content as declared types without items, as the font pasteboard does.
    bool declaredOnly = false;
    // Arms one failed read, taken by whichever of itemData() and data() is called first;
    // changeCount(), itemTypes() and types() leave it armed.
    void failNextRead() { unreadable_ = true; }

    int64_t changeCount(PasteboardName board) override { return inner_->changeCount(board); }
    std::optional<std::vector<std::vector<std::string>>> itemTypes(PasteboardName board) override {
        // An empty list, not nullopt: the pasteboard answers, but has no items. types() and data()
        // still answer from the inner pasteboard, so the content can be found only there.
        if (declaredOnly) return std::vector<std::vector<std::string>>{};
        return inner_->itemTypes(board);
    }
    std::optional<std::vector<uint8_t>> itemData(PasteboardName board, size_t item, std::string_view type) override {
        // The exchange tests and clears the flag in one step, so the read after this one succeeds
        // again.
        if (std::exchange(unreadable_, false)) return std::nullopt;
        return inner_->itemData(board, item, type);
    }
    std::vector<std::string> types(PasteboardName board) override { return inner_->types(board); }
    std::optional<std::vector<uint8_t>> data(PasteboardName board, std::string_view type) override {
        if (std::exchange(unreadable_, false)) return std::nullopt;
        return inner_->data(board, type);
    }
    int64_t clearContents(PasteboardName board) override { return inner_->clearContents(board); }
    bool writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) override {
        // The fault is cleared before the write is made, so the later write that gives the user's
        // content back goes through whole.
        switch (std::exchange(fault, Fault::none)) {
            case Fault::none: return inner_->writeItems(board, items);
            case Fault::unansweredWrite: inner_->writeItems(board, items); return false;
            case Fault::droppedType: {
                // The loss happens in a copy; the caller's items stay complete, so they differ
                // from what the pasteboard then holds.
                auto kept = items;
                for (auto& item : kept) item.values.erase(std::string(PasteboardType::html));
                return inner_->writeItems(board, kept);
            }
            case Fault::unreadableAfterWrite:
                failNextRead();
                return inner_->writeItems(board, items);
        }
        // Every enumerator returns above; this gives the function an answer for a value outside
        // the enum.
        return false;
    }

private:
    std::shared_ptr<Pasteboards> inner_;
    bool unreadable_ = false;
};

// The members are initialised in declared order, and each needs the one before: boards wraps the
// bed's pasteboards, environment takes boards, and loans refers into environment.
struct LoanBed {
    SessionTestbed bed{{.body = {"x", {}}}};
    std::shared_ptr<FaultyPasteboards> boards = std::make_shared<FaultyPasteboards>(bed.desktop().pasteboards);
    EditorEnvironment environment{bed.loop(), boards};
    ClipboardLoans& loans = environment.clipboardLoans();

    // What the user copies in the session.
    void userCopies(PasteboardName board, const Items& items) {
        // Goes round the wrapper, so that a copy by the user never uses up a fault meant for the
        // loan.
        auto& shared = bed.core().pasteboards();
        shared.clearContents(board);
        shared.writeItems(board, items);
    }
    // Takes the snapshot from the session's own pasteboards, so neither declaredOnly nor an armed
    // read failure can distort a check.
    Items held(PasteboardName board = PasteboardName::general) {
        return ClipboardLoan::snapshot(*bed.desktop().pasteboards, board);
    }
};

const Items userContent{plainItem("用户的文字"), htmlItem("<b>粗</b>", "粗")};
const Items loanContent{htmlItem("<a href=\"https://example.com\">链接</a>", "链接")};
constexpr auto general = PasteboardName::general;
constexpr auto font = PasteboardName::font;
const std::string stillLent = "INVALID_ARGUMENT: 剪贴板正在恢复，请稍后重试。";

}  // namespace

TEST(ClipboardLoan, GivesTheUserContentBackHalfASecondAfterTheLastWrite) {
    LoanBed fixture;
    fixture.userCopies(general, userContent);
    auto loan = ClipboardLoan::begin(fixture.loans, general);
    loan->write(loanContent);
    EXPECT_EQ(fixture.held(), loanContent);
    fixture.bed.advance(0.4);
    // This write at 0.4 s restarts the half second: at 0.8 s the loan still holds, although 0.5 s
    // have passed since the first write, and the content returns at 0.9 s.
    loan->replaceOwned({plainItem("第二步")});
    fixture.bed.advance(0.4);
    EXPECT_EQ(fixture.held(), Items{plainItem("第二步")});
    EXPECT_TRUE(fixture.loans.isOutstanding(general));

    loan.reset();  // the registry keeps the give-back
    fixture.bed.advance(0.1);
    EXPECT_EQ(fixture.held(), userContent);
    EXPECT_FALSE(fixture.loans.isOutstanding(general));
}

TEST(ClipboardLoan, AnEmptyPasteboardAndAnEmptyWriteRoundTrip) {
    LoanBed fixture;
    auto loan = ClipboardLoan::begin(fixture.loans, general);
    // Writing no items still counts as a write: the loan owns the pasteboard afterwards, or
    // replaceOwned() below would be refused.
    loan->write({});
    EXPECT_EQ(fixture.held(), Items{});
    loan->replaceOwned(loanContent);
    fixture.bed.advance(0.5);
    // Nothing was saved, so giving back means emptying the pasteboard again, and the loan still
    // reports itself restored.
    EXPECT_EQ(fixture.held(), Items{});
    EXPECT_TRUE(loan->restored());
}

TEST(ClipboardLoan, WhatTheUserCopiesMeanwhileStays) {
    LoanBed fixture;
    fixture.userCopies(general, userContent);
    auto loan = ClipboardLoan::begin(fixture.loans, general);
    loan->write(loanContent);
    fixture.userCopies(general, {plainItem("新拷贝")});
    EXPECT_EQ(failureOf([&] { loan->replaceOwned({plainItem("第二步")}); }), "CONFLICT: " + VelloranError::conflict.message);
    // Passes the time at which the give-back was due. The loan has lost the pasteboard, so it must
    // drop its saved content: it is no longer outstanding, but not restored either.
    fixture.bed.advance(0.5);
    EXPECT_EQ(fixture.held(), Items{plainItem("新拷贝")});
    EXPECT_FALSE(loan->restored());
    EXPECT_FALSE(fixture.loans.isOutstanding(general));
}

TEST(ClipboardLoan, AWriteAfterTheUserChangedThePasteboardIsRefusedAndNeverRegistered) {
    LoanBed fixture;
    auto loan = ClipboardLoan::begin(fixture.loans, general);
    // The copy falls between begin() and write(), so what begin() saved is out of date. Writing
    // now would destroy content that no one has saved.
    fixture.userCopies(general, userContent);
    EXPECT_EQ(failureOf([&] { loan->write(loanContent); }), "CONFLICT: " + VelloranError::conflict.message);
    EXPECT_EQ(fixture.held(), userContent);
    EXPECT_FALSE(fixture.loans.isOutstanding(general));
}

// Operations one right after another (inline forms typed fast) each borrow the pasteboard: the user's
// content comes back once, after the last.
TEST(ClipboardLoan, ALoanBegunBeforeTheLastGaveBackTakesItsGiveBackOver) {
    LoanBed fixture;
    fixture.userCopies(general, userContent);
    auto first = ClipboardLoan::begin(fixture.loans, general);
    first->write(loanContent);
    fixture.bed.advance(0.3);
    // The pasteboard holds loanContent at this moment, but the second loan must take over the
    // content saved by the first, or the user would get the first loan's text back.
    auto second = ClipboardLoan::begin(fixture.loans, general);
    second->write({plainItem("第二次")});
    // Now at 0.6 s, past the first loan's due time of 0.5 s; the second wrote at 0.3 s and is due
    // at 0.8 s, which the next step to 0.9 s passes.
    fixture.bed.advance(0.3);
    EXPECT_EQ(fixture.held(), Items{plainItem("第二次")}) << "the first loan gives nothing back";
    fixture.bed.advance(0.3);
    EXPECT_EQ(fixture.held(), userContent);
    EXPECT_TRUE(second->restored());
    EXPECT_FALSE(fixture.loans.isOutstanding(general));

    // What the user copied over the first loan's write is theirs: the second gives that back.
    first = ClipboardLoan::begin(fixture.loans, general);
    first->write(loanContent);
    fixture.userCopies(general, {plainItem("新拷贝")});
    second = ClipboardLoan::begin(fixture.loans, general);
    second->write({plainItem("第二次")});
    fixture.bed.advance(0.6);
    EXPECT_EQ(fixture.held(), Items{plainItem("新拷贝")});
}

TEST(ClipboardLoan, WaitingForAPasteboardEndsWithItsGiveBack) {
    LoanBed fixture;
    fixture.userCopies(font, {plainItem("宋体 14")});
    auto first = ClipboardLoan::begin(fixture.loans, general);
    first->write(loanContent);
    auto style = ClipboardLoan::begin(fixture.loans, font);  // another pasteboard may be lent at once
    style->write({plainItem("粗体")});

    TaskScope scope(fixture.bed.tasks());
    auto waiting = scope.spawn(fixture.loans.waitUntilReturned(general));
    // Lets the spawned wait start before the time moves.
    fixture.bed.settle();
    fixture.bed.advance(0.45);
    EXPECT_FALSE(waiting.isDone());
    // The give-back is due at 0.5 s and the check stands at 0.65 s, so the wait has some room to
    // notice it.
    fixture.bed.advance(0.2);
    EXPECT_TRUE(waiting.isDone());
    EXPECT_EQ(fixture.held(font), Items{plainItem("宋体 14")});
}

TEST(ClipboardLoan, WaitingForAPasteboardGivesUpAfterTwoSeconds) {
    LoanBed fixture;
    auto loan = ClipboardLoan::begin(fixture.loans, general);
    loan->write(loanContent);
    std::vector<std::string> failures;
    // A failure that escapes a spawned task arrives here as an exception_ptr; rethrowing it inside
    // failureOf() turns it into comparable text.
    TaskScope scope(fixture.bed.tasks(), [&](std::exception_ptr failure) {
        failures.push_back(failureOf([&] { std::rethrow_exception(failure); }));
    });
    auto waiting = scope.spawn(fixture.loans.waitUntilReturned(general));
    fixture.bed.settle();
    // Six steps of 0.4 s make 2.4 s, beyond the two seconds of patience, and no gap reaches 0.5 s,
    // so the wait can end only by giving up.
    for (int step = 0; step < 6; ++step) {  // each further write moves the give-back on
        fixture.bed.advance(0.4);
        loan->replaceOwned({plainItem("第 " + std::to_string(step) + " 步")});
    }
    EXPECT_TRUE(waiting.isDone());
    EXPECT_EQ(failures, std::vector<std::string>{stillLent});
}

TEST(ClipboardLoan, RestoreOutstandingGivesEverythingBackAtOnce) {
    LoanBed fixture;
    fixture.userCopies(general, userContent);
    fixture.userCopies(font, {plainItem("宋体 14")});
    auto text = ClipboardLoan::begin(fixture.loans, general);
    text->write(loanContent);
    auto style = ClipboardLoan::begin(fixture.loans, font);
    style->write({plainItem("粗体")});

    fixture.loans.restoreOutstanding();
    EXPECT_EQ(fixture.held(), userContent);
    EXPECT_EQ(fixture.held(font), Items{plainItem("宋体 14")});
    EXPECT_TRUE(text->restored() && style->restored());
    fixture.userCopies(general, {plainItem("新拷贝")});
    // Runs past the half second at which both loans were due. A give-back still pending after
    // restoreOutstanding() would overwrite the new copy here.
    fixture.bed.advance(1);
    EXPECT_EQ(fixture.held(), Items{plainItem("新拷贝")});
}

TEST(ClipboardLoan, AFontPasteboardWithDeclaredTypesOnlyIsSavedAndGivenBack) {
    LoanBed fixture;
    fixture.userCopies(font, {plainItem("宋体 14")});
    // From here itemTypes() lists no items, so begin() has to save the content through types() and
    // data().
    fixture.boards->declaredOnly = true;
    auto loan = ClipboardLoan::begin(fixture.loans, font);
    loan->write({plainItem("粗体")});
    fixture.bed.advance(0.5);
    EXPECT_TRUE(loan->restored());
    fixture.boards->declaredOnly = false;
    EXPECT_EQ(fixture.held(font), Items{plainItem("宋体 14")});
}

TEST(ClipboardLoan, ASaveThatCannotReadATypeRefusesTheLoan) {
    LoanBed fixture;
    fixture.userCopies(general, userContent);
    // The first read of the save finds no data, and begin() must throw: a loan begun on a partial
    // save could not give everything back.
    fixture.boards->failNextRead();
    EXPECT_EQ(failureOf([&] { ClipboardLoan::begin(fixture.loans, general); }),
              "READ_FAILED: 剪贴板无法完整保存，已取消写入。");
    // The same failure on the path for content without items. That path is chosen by what the
    // pasteboard lists, not by its name: the general pasteboard gets the font message here.
    fixture.boards->declaredOnly = true;
    fixture.boards->failNextRead();
    EXPECT_EQ(failureOf([&] { ClipboardLoan::begin(fixture.loans, general); }), "READ_FAILED: 字体剪贴板无法完整保存。");
    EXPECT_FALSE(fixture.loans.isOutstanding(general));
}

// However a write goes wrong after the pasteboard was cleared, the user's content comes back.
TEST(ClipboardLoan, AFailedWriteStillGivesTheUserContentBack) {
    using Fault = FaultyPasteboards::Fault;
    struct Case {
        Fault fault;
        std::string failure;
    };
    const Case cases[] = {
        {Fault::unansweredWrite, "WRITE_FAILED: 剪贴板写入失败。"},
        {Fault::droppedType, "WRITE_FAILED: 剪贴板内容不一致，已安排恢复。"},
        {Fault::unreadableAfterWrite, "READ_FAILED: 剪贴板无法完整保存，已取消写入。"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.failure);
        LoanBed fixture;
        fixture.userCopies(general, userContent);
        auto loan = ClipboardLoan::begin(fixture.loans, general);
        // Armed after begin(), so it strikes the loan's own write and is spent before the
        // give-back.
        fixture.boards->fault = each.fault;
        EXPECT_EQ(failureOf([&] { loan->write(loanContent); }), each.failure);
        // write() has thrown, but the user's content is already off the pasteboard, so the
        // give-back must be registered all the same. Dropping the loan next shows that the
        // registry alone carries it out.
        EXPECT_TRUE(fixture.loans.isOutstanding(general));
        loan.reset();
        fixture.bed.advance(0.5);
        EXPECT_EQ(fixture.held(), userContent);
        EXPECT_FALSE(fixture.loans.isOutstanding(general));
    }
}
