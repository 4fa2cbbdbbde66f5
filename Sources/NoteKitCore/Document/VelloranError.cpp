/*
 * Defines the fixed error values that need no detail from the caller, builds the refusal to
 * overwrite a note, and compares errors. Most fixed values spell their code and sentence here; two
 * copy them from the shared failure texts.
 */
#include "NoteKitCore/Document/VelloranError.h"

#include "Platform/FailureTexts.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The error owns its strings, so both texts are copied into it.
VelloranError shared(FailureTexts::Text text) { return {std::string(text.code), std::string(text.message)}; }

}  // namespace

const VelloranError VelloranError::permissionDB{
    "PERMISSION_DB", "没有备忘录数据库的访问权限。请在 Quorvel 设置 → 通用 中选择备忘录数据库文件夹。"};
const VelloranError VelloranError::permissionAutomation{
    "PERMISSION_AUTOMATION", "没有控制“备忘录”的自动化权限。请在系统设置 → 隐私与安全性 → 自动化 中允许。"};
const VelloranError VelloranError::locked{"LOCKED", "这条笔记有密码，不能写入。"};
const VelloranError VelloranError::sharedReadonly{"SHARED_READONLY",
                                                  "这是共享笔记，默认只读。确认要写入时请显式允许。"};
const VelloranError VelloranError::conflict{"CONFLICT", "笔记在读取之后被修改过。请重新读取后再写入。"};
const VelloranError VelloranError::appNotRunning = shared(FailureTexts::appNotRunning);
const VelloranError VelloranError::permissionAX{
    "PERMISSION_AX", "没有辅助功能权限，编辑增强暂不可用。请在系统设置 → 隐私与安全性 → 辅助功能 中允许 Quorvel。"};
const VelloranError VelloranError::readOnlyMode = shared(FailureTexts::readOnlyMode);
const VelloranError VelloranError::editorUnavailable{"EDITOR_UNAVAILABLE", "编辑增强暂时不能写入。"};

VelloranError VelloranError::unsafeWrite(const std::vector<std::string>& reasons) {
    std::string joined;
    // With no reasons given, the sentence still names a cause: the content could not be confirmed.
    // Otherwise the reasons follow one another, separated by single spaces.
    if (reasons.empty()) {
        joined = "无法确认笔记内容安全";
    } else {
        for (size_t i = 0; i < reasons.size(); ++i) {
            if (i > 0) joined += " ";
            joined += reasons[i];
        }
    }
    return {"UNSAFE_WRITE", "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。" + joined + " 请新建一条笔记保存结果。"};
}

bool VelloranError::operator==(const VelloranError& other) const {
    // Both parts must match, so one code with two different sentences makes two unequal errors.
    // Canonical equivalence lets a composed é equal an e followed by a combining accent.
    return Unicode::canonicallyEqual(code, other.code) && Unicode::canonicallyEqual(message, other.message);
}

}  // namespace velloran
