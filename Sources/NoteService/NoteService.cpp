#include "NoteService/NoteService.h"

#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

// Removes trailing notes while the encoded result is over the limit; at least one note stays.
IPCResult limit(IPCResult result) {
    while (result.encodedByteCount() > IPC::bodyLimit && result.notes && result.notes->size() >= 2) {
        result.notes->pop_back();
        result.truncated = true;
        result.notice = std::string(IPC::truncationNotice);
    }
    return result;
}

}  // namespace

NoteService::NoteService(Setup setup)
    : library_(std::move(setup.library)),
      commands_(std::move(setup.commands)),
      searchStore_(std::move(setup.search)),
      selection_(std::move(setup.selection)),
      isReadOnly_(std::move(setup.isReadOnly)),
      labEnabled_(std::move(setup.labEnabled)),
      focusedNote_(std::move(setup.focusedNote)),
      updateReadOnly_(std::move(setup.updateReadOnly)),
      llm_(std::move(setup.llm)),
      secrets_(std::move(setup.secrets)),
      completer_(std::move(setup.completer)),
      chatStreamer_(std::move(setup.chatStreamer)),
      automationProbe_(std::move(setup.automationProbe)),
      clock_(*setup.clock) {}

NoteService::~NoteService() {
    assistantTasks_.stop();
    stopIndexing();
    std::lock_guard guard(watcherLock_);
    watcher_.reset();
}

template <typename Body>
IPCResult NoteService::logged(IPCMethod method, Body&& body) {
    auto fail = [method](IPCFailure failure) {
        Log::error("service", "method={} code={}", toString(method), failure.code);
        return failure;
    };
    try {
        return body();
    } catch (const IPCFailure& failure) {
        throw fail(failure);
    } catch (const VelloranError& error) {
        throw fail(IPCFailure(error.code, error.message));
    } catch (...) {
        throw fail(IPCFailure::otherError());
    }
}

IPCResult NoteService::handle(IPCMethod method, const IPCParams& params) {
    return logged(method, [&] {
        IPCMethods::refuseUnserved(method);
        // Skill runs and publishing take the lock only for their own short steps. Every other method is
        // dispatched under it, and dispatch has a case for each.
        if (method == IPCMethod::runSkill) return limit(runSkill(params));
        if (method == IPCMethod::publish) return limit(publishNote(params, std::nullopt));
        std::lock_guard guard(lock_);
        return limit(dispatch(method, params));
    });
}

}  // namespace velloran
