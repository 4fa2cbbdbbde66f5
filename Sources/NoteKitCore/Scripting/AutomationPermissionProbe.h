#pragma once

// Whether this process may control Notes right now, asked with the one-line probe script.
namespace velloran::AutomationPermissionProbe {

// The time-out is held between 0.1 s and 5 s. False when Notes refuses, the script fails, or the run
// cannot start or does not end in time; never throws.
bool check(double timeout);

}  // namespace velloran::AutomationPermissionProbe
