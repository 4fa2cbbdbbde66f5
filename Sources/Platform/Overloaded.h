#pragma once

namespace velloran {

// Builds one visitor out of several lambdas, so that std::visit over a variant names every case:
// a case without a matching lambda fails to compile instead of falling into a catch-all.
template <typename... T>
struct overloaded : T... {
    using T::operator()...;
};
template <typename... T>
overloaded(T...) -> overloaded<T...>;

}  // namespace velloran
