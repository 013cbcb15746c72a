#pragma once

#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// An observer's registration: destroying it (or reset()) ends the calls. Move-only; an empty
// one, default-built or moved from, ends nothing. It may be destroyed inside its own observer's
// call, and it may outlive what it observes: ending it then does nothing.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        // Taken out first: the ending may run code that destroys this object.
        if (auto end = std::exchange(end_, nullptr))
            end();
    }
    explicit operator bool() const { return bool(end_); }

private:
    std::function<void()> end_;
};

// The observers of one notification, for the objects that hand out Subscriptions. notify()
// calls those subscribed when it starts, in order of subscription, skipping any whose
// subscription ended meanwhile; one added during a notification is first called by the next.
// An observer may end any subscription, or destroy the list's owner, during its call.
template <typename... Args>
class ObserverList {
public:
    using Observer = std::function<void(Args...)>;

    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    Subscription add(Observer observer)
    {
        const quint64 id = ++state_->lastId;
        state_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (const auto state = weak.lock())
                std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
        });
    }

    void notify(Args... args) const
    {
        if (state_->entries.empty())
            return;
        // Both held here: an observer may end subscriptions or destroy this list.
        const std::shared_ptr<State> state = state_;
        const std::vector<Entry> calls = state->entries;
        for (const Entry& call : calls) {
            if (state->contains(call.id))
                (*call.observer)(args...);
        }
    }

    size_t size() const { return state_->entries.size(); }
    bool empty() const { return state_->entries.empty(); }

private:
    struct Entry {
        quint64 id;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        std::vector<Entry> entries;
        quint64 lastId = 0;
        bool contains(quint64 id) const
        {
            return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
