// Owners for COM objects and memory: every interface pointer is released, every CoTaskMemAlloc'd
// block freed, and a thread's COM is uninitialised by the object that initialised it.
#pragma once

#include <objbase.h>

#include <memory>
#include <utility>

namespace kivo::windows {

// An interface pointer that releases its reference when dropped.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Com() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the calls that hand back a new reference: releases the old one first.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

  private:
    T* p_ = nullptr;
};

struct CoTaskMemDeleter {
    void operator()(void* p) const { CoTaskMemFree(p); }
};
// A block the system allocated for us with CoTaskMemAlloc (a device id, a mix format).
template <typename T>
using CoTaskMem = std::unique_ptr<T, CoTaskMemDeleter>;

// COM for the current thread, for as long as this lives: in the multithreaded apartment (worker
// threads), or in a single-threaded one (the UI thread, which WebView2 and the shell need).
class ComThread {
  public:
    explicit ComThread(COINIT apartment = COINIT_MULTITHREADED)
        : result_(CoInitializeEx(nullptr, apartment)) {}
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    ~ComThread() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    bool ok() const { return SUCCEEDED(result_); }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};

}  // namespace kivo::windows
