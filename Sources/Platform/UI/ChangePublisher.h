#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace velloran {

// Tells observers that an object is about to change, so that whatever shows it draws again. Confined to
// the main thread, like the objects that own one.
class ChangePublisher {
public:
    using Observer = std::function<void()>;

    // Keeps an observer subscribed for as long as it lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<std::map<std::uint64_t, Observer>> observers, std::uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        ~Subscription() { cancel(); }
        Subscription(Subscription&& other) noexcept
            : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                observers_ = std::move(other.observers_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void cancel() {
            if (auto observers = observers_.lock(); observers && id_ != 0) observers->erase(id_);
            id_ = 0;
        }

    private:
        std::weak_ptr<std::map<std::uint64_t, Observer>> observers_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Subscription subscribe(Observer observer) {
        auto id = ++lastID_;
        observers_->emplace(id, std::move(observer));
        return Subscription(observers_, id);
    }

    // Called before the change is stored, so observers still see the old value.
    void send() const {
        auto observers = *observers_;  // an observer may unsubscribe while it is told
        for (const auto& [id, observer] : observers) observer();
    }

private:
    std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ =
        std::make_shared<std::map<std::uint64_t, Observer>>();
    std::uint64_t lastID_ = 0;
};

// A value of an observable object: every assignment is announced through the owner's publisher first.
template <typename T>
class Published {
public:
    Published(ChangePublisher& publisher, T initial) : publisher_(publisher), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    void set(T value) {
        publisher_.send();
        value_ = std::move(value);
    }

private:
    ChangePublisher& publisher_;
    T value_;
};

}  // namespace velloran
