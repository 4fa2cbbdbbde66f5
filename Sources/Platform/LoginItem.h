#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velloran {

// A change refused because the place of the login item holds something this program did not write;
// what() is the sentence for the user.
class LoginItemRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starting the application when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Throw when the change cannot be made, LoginItemRefusal when it is not ours to make; the state is
    // then as before.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // The sentence telling the user a change failed: what could not be changed, and what to do.
    virtual std::string failureMessage() const = 0;
};

// The desktop's autostart entry: "quorvel.desktop" in the autostart folder of the user's configuration
// ($XDG_CONFIG_HOME, else ~/.config), starting the program at the given path.
class AutostartLoginItem : public LoginItem {
public:
    explicit AutostartLoginItem(std::filesystem::path program);

    // The entry's location, worked out again at every call.
    static std::filesystem::path entryFile();

    // An entry that exists and is not marked hidden.
    bool isEnabled() const override;
    // Writes the entry; throws std::system_error or std::filesystem::filesystem_error, and
    // std::invalid_argument when the program's path is not absolute. The entry's place may hold only an
    // entry of this program's (for wherever it was, perhaps hidden since): anything else there, a file
    // the user wrote, another program's, a link, is left as it is with LoginItemRefusal.
    void registerItem() override;
    // Removes the entry, refusing as registerItem() does; throws when it stays.
    void unregisterItem() override;
    // Names the entry that could not be written or removed.
    std::string failureMessage() const override;

    // The text of the entry that starts `program`.
    static std::string entry(const std::filesystem::path& program);

private:
    std::filesystem::path program_;
};

}  // namespace velloran
