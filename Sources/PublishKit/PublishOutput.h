#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velloran {

// The result of one publishing run; which fields a platform fills is its writer's business.
struct PublishOutput {
    // Every file the run wrote, the main file first.
    std::vector<std::filesystem::path> files;
    // The run's HTML result where the platform makes one.
    std::string html;
    // The run's text result: the article's plain body, the whole thread, the Markdown text.
    std::string text;
    std::string title;
    // The title candidates; a one-element list holding the title where the platform has none.
    std::vector<std::string> titles;
    std::string body;
    std::vector<std::string> tags;
    // The posts of an X thread, in order.
    std::vector<std::string> posts;
    // Non-fatal problems of the run, in the order they arose.
    std::vector<std::string> notices;

    bool operator==(const PublishOutput&) const = default;
};

}  // namespace velloran
