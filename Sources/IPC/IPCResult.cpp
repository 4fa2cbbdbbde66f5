#include "IPC/IPCResult.h"

namespace velloran {

std::int64_t IPCResult::encodedByteCount() const {
    try {
        return static_cast<std::int64_t>(IPCJSON::encodeRecord(*this).size());
    } catch (const IPCJSON::JSON::exception&) {
        return 0;
    }
}

}  // namespace velloran
