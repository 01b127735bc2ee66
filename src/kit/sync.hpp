// The small concurrency kit: unbounded channels, one-shot channels, single-value broadcast cells
// (Watch), and waiting on several of them at once with an optional deadline.
//
// Every source keeps a list of waiting slots (lib/clock.hpp) and fires them when it changes, so a
// waiter sleeps until something happens: no polling. A waiter registers its slot first and then
// checks, so a change between the check and the sleep is never missed.
#pragma once

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kit/clock.hpp"

namespace kivo {

// Something a waiter can wait on: it says whether it is ready and fires slots when it may be.
class Waitable {
  public:
    virtual ~Waitable() = default;
    virtual bool ready() const = 0;
    virtual void subscribe(const std::shared_ptr<WaitSlot>& slot) = 0;
    virtual void unsubscribe(const std::shared_ptr<WaitSlot>& slot) = 0;
};

namespace detail {

// Slot bookkeeping shared by every source; call with the source's own lock held.
struct SlotList {
    std::vector<std::shared_ptr<WaitSlot>> slots;
    void add(const std::shared_ptr<WaitSlot>& s) { slots.push_back(s); }
    void remove(const std::shared_ptr<WaitSlot>& s) { std::erase(slots, s); }
    // Fired after the source's lock is released (slots are leaf locks, but this keeps it short).
    std::vector<std::shared_ptr<WaitSlot>> take_all() { return slots; }
};

inline void fire_all(const std::vector<std::shared_ptr<WaitSlot>>& slots) {
    for (const auto& s : slots) s->fire();
}

}  // namespace detail

// Waits until one of the sources is ready or the deadline passes. Returns the index of the first
// ready source, or nothing at the deadline. With no deadline it waits for ever.
inline std::optional<std::size_t> wait_any(Clock& clock, std::initializer_list<Waitable*> sources,
                                           std::optional<TimePoint> deadline = std::nullopt) {
    for (;;) {
        auto slot = std::make_shared<WaitSlot>();
        for (auto* s : sources) s->subscribe(slot);
        std::optional<std::size_t> found;
        std::size_t i = 0;
        for (auto* s : sources) {
            if (s->ready()) {
                found = i;
                break;
            }
            ++i;
        }
        bool fired = found.has_value() || clock.wait(slot, deadline);
        for (auto* s : sources) s->unsubscribe(slot);
        if (found) return found;
        if (!fired) {
            // At the deadline: a source may have become ready in the same instant.
            i = 0;
            for (auto* s : sources) {
                if (s->ready()) return i;
                ++i;
            }
            return std::nullopt;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Channel<T>: unbounded, many senders, one receiver. Ends when every sender is gone; a send to a
// dropped receiver is dropped silently.

template <typename T>
class ChannelState {
  public:
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    detail::SlotList slots;
};

enum class RecvStatus { Value, Closed, Timeout };

template <typename T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> st) : st_(std::move(st)) {
        if (!st_) return;  // a copy of an empty (default or moved-from) sender is empty too
        std::lock_guard lock(st_->mutex);
        ++st_->senders;
    }
    Sender(const Sender& o) : Sender(o.st_) {}
    Sender(Sender&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(st_, o.st_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues a value. Returns false (and drops it) when the receiver is gone.
    bool send(T value) const {
        if (!st_) return false;
        std::vector<std::shared_ptr<WaitSlot>> wake;
        {
            std::lock_guard lock(st_->mutex);
            if (!st_->receiver_alive) return false;
            st_->queue.push_back(std::move(value));
            wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
        return true;
    }
    bool is_closed() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mutex);
        return !st_->receiver_alive;
    }
    void reset() {
        if (!st_) return;
        std::vector<std::shared_ptr<WaitSlot>> wake;
        {
            std::lock_guard lock(st_->mutex);
            if (--st_->senders == 0) wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
        st_.reset();
    }
    explicit operator bool() const { return st_ != nullptr; }

  private:
    std::shared_ptr<ChannelState<T>> st_;
};

template <typename T>
class Receiver final : public Waitable {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> st) : st_(std::move(st)) {}
    Receiver(Receiver&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            st_ = std::exchange(o.st_, nullptr);
        }
        return *this;
    }
    ~Receiver() override { close(); }

    // The next value, or nothing when the queue is empty (closed or not).
    std::optional<T> try_recv() {
        if (!st_) return std::nullopt;
        std::lock_guard lock(st_->mutex);
        if (st_->queue.empty()) return std::nullopt;
        T v = std::move(st_->queue.front());
        st_->queue.pop_front();
        return v;
    }
    // Blocks for the next value; nothing once every sender is gone and the queue is drained.
    std::optional<T> recv(Clock& clock = system_clock()) {
        std::optional<T> v;
        recv_until(clock, std::nullopt, v);
        return v;
    }
    // Blocks for the next value until the deadline.
    RecvStatus recv_until(Clock& clock, std::optional<TimePoint> deadline, std::optional<T>& out) {
        for (;;) {
            if ((out = try_recv())) return RecvStatus::Value;
            if (closed()) return RecvStatus::Closed;
            if (!wait_any(clock, {this}, deadline)) return RecvStatus::Timeout;
        }
    }
    // True once every sender is gone (values may still be queued).
    bool closed() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mutex);
        return st_->senders == 0;
    }
    bool ready() const override {
        if (!st_) return true;
        std::lock_guard lock(st_->mutex);
        return !st_->queue.empty() || st_->senders == 0;
    }
    void subscribe(const std::shared_ptr<WaitSlot>& s) override {
        if (!st_) return;
        std::lock_guard lock(st_->mutex);
        st_->slots.add(s);
    }
    void unsubscribe(const std::shared_ptr<WaitSlot>& s) override {
        if (!st_) return;
        std::lock_guard lock(st_->mutex);
        st_->slots.remove(s);
    }
    // Drops the receiving end: later sends are dropped and queued values are freed.
    void close() {
        if (!st_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(st_->mutex);
            st_->receiver_alive = false;
            dropped.swap(st_->queue);
        }
        st_.reset();
    }

  private:
    std::shared_ptr<ChannelState<T>> st_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto st = std::make_shared<ChannelState<T>>();
    return {Sender<T>(st), Receiver<T>(st)};
}

// ---------------------------------------------------------------------------------------------
// OneShot<T>: one value, once. The receiver learns whether it came or the sender was dropped.

template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    detail::SlotList slots;
};

template <typename T>
class OneShotSender {
  public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<OneShotState<T>> st) : st_(std::move(st)) {}
    OneShotSender(OneShotSender&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    OneShotSender& operator=(OneShotSender&& o) noexcept {
        if (this != &o) {
            drop();
            st_ = std::exchange(o.st_, nullptr);
        }
        return *this;
    }
    ~OneShotSender() { drop(); }

    // Delivers the value; the sender is spent afterwards. False when already spent.
    bool send(T value) {
        if (!st_) return false;
        std::vector<std::shared_ptr<WaitSlot>> wake;
        {
            std::lock_guard lock(st_->mutex);
            st_->value = std::move(value);
            st_->sender_gone = true;
            wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
        st_.reset();
        return true;
    }
    explicit operator bool() const { return st_ != nullptr; }

  private:
    void drop() {
        if (!st_) return;
        std::vector<std::shared_ptr<WaitSlot>> wake;
        {
            std::lock_guard lock(st_->mutex);
            st_->sender_gone = true;
            wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
        st_.reset();
    }
    std::shared_ptr<OneShotState<T>> st_;
};

template <typename T>
class OneShotReceiver final : public Waitable {
  public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> st) : st_(std::move(st)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

    // The value, or nothing when the sender was dropped without sending.
    std::optional<T> recv(Clock& clock = system_clock()) {
        std::optional<T> v;
        recv_until(clock, std::nullopt, v);
        return v;
    }
    RecvStatus recv_until(Clock& clock, std::optional<TimePoint> deadline, std::optional<T>& out) {
        if (!st_) return RecvStatus::Closed;
        if (!ready() && !wait_any(clock, {this}, deadline)) return RecvStatus::Timeout;
        std::lock_guard lock(st_->mutex);
        if (!st_->value) return RecvStatus::Closed;
        out = std::move(st_->value);
        st_->value.reset();
        return RecvStatus::Value;
    }
    bool ready() const override {
        if (!st_) return true;
        std::lock_guard lock(st_->mutex);
        return st_->sender_gone;
    }
    void subscribe(const std::shared_ptr<WaitSlot>& s) override {
        if (!st_) return;
        std::lock_guard lock(st_->mutex);
        st_->slots.add(s);
    }
    void unsubscribe(const std::shared_ptr<WaitSlot>& s) override {
        if (!st_) return;
        std::lock_guard lock(st_->mutex);
        st_->slots.remove(s);
    }

  private:
    std::shared_ptr<OneShotState<T>> st_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto st = std::make_shared<OneShotState<T>>();
    return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

// ---------------------------------------------------------------------------------------------
// Watch<T>: one current value shared by everyone. Each change bumps a version and wakes every
// waiter; a WatchReceiver remembers the version it last saw.

template <typename T>
class Watch {
  public:
    explicit Watch(T initial = T{}) : st_(std::make_shared<State>()) {
        st_->value = std::move(initial);
    }

    T get() const {
        std::lock_guard lock(st_->mutex);
        return st_->value;
    }
    void set(T value) {
        std::vector<std::shared_ptr<WaitSlot>> wake;
        {
            std::lock_guard lock(st_->mutex);
            st_->value = std::move(value);
            ++st_->version;
            wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
    }
    // Changes the value in place under the cell's lock and returns the new value.
    template <typename F>
    T modify(F&& f) {
        std::vector<std::shared_ptr<WaitSlot>> wake;
        T result;
        {
            std::lock_guard lock(st_->mutex);
            f(st_->value);
            ++st_->version;
            result = st_->value;
            wake = st_->slots.take_all();
        }
        detail::fire_all(wake);
        return result;
    }

    class Receiver final : public Waitable {
      public:
        // True when the value changed since this receiver last looked.
        bool has_changed() const {
            std::lock_guard lock(st_->mutex);
            return st_->version != seen_;
        }
        // The current value, marking it seen.
        T borrow_and_mark() {
            std::lock_guard lock(st_->mutex);
            seen_ = st_->version;
            return st_->value;
        }
        // Blocks until the value changes (or the deadline). True when it changed.
        bool changed(Clock& clock = system_clock(),
                     std::optional<TimePoint> deadline = std::nullopt) {
            if (!wait_any(clock, {this}, deadline)) return false;
            std::lock_guard lock(st_->mutex);
            seen_ = st_->version;
            return true;
        }
        bool ready() const override { return has_changed(); }
        void subscribe(const std::shared_ptr<WaitSlot>& s) override {
            std::lock_guard lock(st_->mutex);
            st_->slots.add(s);
        }
        void unsubscribe(const std::shared_ptr<WaitSlot>& s) override {
            std::lock_guard lock(st_->mutex);
            st_->slots.remove(s);
        }

      private:
        friend class Watch;
        Receiver(std::shared_ptr<typename Watch::State> st, std::uint64_t seen)
            : st_(std::move(st)), seen_(seen) {}
        std::shared_ptr<typename Watch::State> st_;
        std::uint64_t seen_;
    };

    // A receiver that has seen the current value.
    Receiver subscribe() const {
        std::lock_guard lock(st_->mutex);
        return Receiver(st_, st_->version);
    }

  private:
    struct State {
        mutable std::mutex mutex;
        T value{};
        std::uint64_t version = 0;
        detail::SlotList slots;
    };
    std::shared_ptr<State> st_;
};

// Ready once a Watch holds anything but `value`. A job's stop signal: stop_gen moving off the
// job's generation wakes whatever the job waits on beside it.
template <typename T>
class WatchChangedFrom final : public Waitable {
  public:
    WatchChangedFrom(const Watch<T>& cell, T value)
        : cell_(cell), receiver_(cell.subscribe()), value_(std::move(value)) {}

    bool ready() const override { return cell_.get() != value_; }
    void subscribe(const std::shared_ptr<WaitSlot>& s) override { receiver_.subscribe(s); }
    void unsubscribe(const std::shared_ptr<WaitSlot>& s) override { receiver_.unsubscribe(s); }

  private:
    Watch<T> cell_;  // shares the cell's state
    typename Watch<T>::Receiver receiver_;
    T value_;
};

}  // namespace kivo
