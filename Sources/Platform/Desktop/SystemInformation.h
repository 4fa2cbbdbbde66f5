#pragma once

#include "Platform/OperatingSystem.h"

namespace velloran {

// Facts about the operating system that decide what the editor layer may use.
class SystemInformation {
public:
    virtual ~SystemInformation() = default;
    virtual OperatingSystem::Version operatingSystemVersion() = 0;
};

// No session: the system this process runs on.
class LocalSystemInformation : public SystemInformation {
public:
    OperatingSystem::Version operatingSystemVersion() override { return OperatingSystem::version(); }
};

}  // namespace velloran
