#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"

namespace velloran {

// Arguments of a tool call that do not fit its input schema.
struct MCPArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One MCP tool: a socket method that has an MCP name, described for an agent.
struct MCPTool {
    IPCMethod method;
    std::string description;
    std::vector<std::string> properties;  // the request parameters the method reads
    std::vector<std::string> required;

    std::string name() const;
    nlohmann::json inputSchema() const;
    nlohmann::json listing() const;
    // The request parameters for the arguments of a call (an object, or null for none), checked
    // against the input schema; a day given for since or until becomes its local start or end.
    // Throws MCPArgumentError naming the argument.
    IPCParams params(const nlohmann::json& arguments) const;

private:
    // The refusal of an argument the tool does not take, with those it does.
    std::string unknownArgument(const std::string& key) const;
};

namespace MCPTools {

// The tools in method order, one for each method with an MCP name.
const std::vector<MCPTool>& all();
// Null when no tool has that name.
const MCPTool* named(const std::string& name);

}  // namespace MCPTools

}  // namespace velloran
