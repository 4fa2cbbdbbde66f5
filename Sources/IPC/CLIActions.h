#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "IPC/CLIOutput.h"
#include "IPC/IPCClient.h"
#include "Platform/Date.h"

// One operation per command of the command-line program: read local input, send one request, turn
// the answer into the two texts to print. Failures are thrown as IPCFailure (client failures pass
// through unchanged); local input is checked before the socket is touched.
namespace velloran::CLIActions {

using Vars = std::map<std::string, std::string>;

using Text = std::optional<std::string>;

CLIOutput folders(bool json, const IPCClient& client);
CLIOutput search(const Text& query, const Text& folder, const Text& tag, const Text& since, const Text& until,
                 const std::string& dateField, std::int64_t limit, bool json, const IPCClient& client);
// A body over the size limit comes in parts: `part` is which, from 1; the command line names the next.
CLIOutput get(const std::string& id, const std::string& format, bool json, const IPCClient& client,
              std::int64_t part = 1);
CLIOutput current(const std::string& format, bool json, const IPCClient& client);
CLIOutput create(const std::string& folder, const Text& title, const Text& file, bool useStdin, bool json,
                 const IPCClient& client);
CLIOutput append(const std::string& id, const Text& file, bool useStdin, bool json, const IPCClient& client,
                 bool interactive);
CLIOutput section(const std::string& id, const std::string& heading, const Text& file, bool useStdin, bool json,
                  const IPCClient& client, bool interactive);
CLIOutput createFromTemplate(const std::string& folder, const std::string& templateName, const Vars& vars,
                             bool json, const IPCClient& client);
CLIOutput move(const std::string& id, const std::string& folder, bool json, const IPCClient& client);
CLIOutput open(const std::string& id, const IPCClient& client);
CLIOutput listSkills(bool json, const IPCClient& client);
CLIOutput runSkill(const std::string& name, const std::string& note, const Vars& vars, bool json,
                   const IPCClient& client);
CLIOutput publish(const Text& id, const std::string& platform, const Text& theme, const Text& out,
                  std::int64_t choice, bool aiRewrite, bool json, const IPCClient& client);
CLIOutput doctor(const IPCClient& client);
CLIOutput labRun(const std::string& name, const Text& noteID, const IPCClient& client);

// What the user is told once the answer to `request` is slow to come. For cards it asks the application, on
// a connection of its own, whether the card browsers run; an application that does not say leaves it open.
std::string waitingNotice(const IPCClient& client, const IPCClient::Request& request, double wait);

// The Markdown body from a file (wins) or standard input.
std::string readBody(const Text& file, bool useStdin);
// "yyyy-MM-dd" in local time: the start of that day, or its last second.
Date parseDay(const std::string& text, bool endOfDay);
// An ISO 8601 date-time (with or without fraction) as it is, else a day as parseDay reads it.
Date parseDate(const std::string& text, bool endOfDay);
// Refuses a date range that ends before it starts, which no note lies in, naming its bounds as the
// caller gave them.
void refuseEmptyRange(const std::optional<Date>& since, const std::optional<Date>& until, std::string_view sinceName,
                      std::string_view untilName);
// An option of publish that the platform has no use for, which it would drop without a word: the
// option's name ("theme" or "choice") and what it is for; none when every option given is used.
std::optional<std::pair<std::string, std::string>> unusedPublishOption(std::string_view platform, bool theme,
                                                                       bool choice);
// The name of a tag given as Notes shows it, with its "#", or without.
std::string tagName(std::string text);

}  // namespace velloran::CLIActions
