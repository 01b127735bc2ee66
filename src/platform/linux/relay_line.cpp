#include "platform/linux/relay_line.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::platform {

namespace {

constexpr std::size_t HEADER = 4;

void put_length(char* out, std::size_t n) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

std::size_t get_length(const char* in) {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::size_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return n;
}

// A watch whose callback holds the line only while it runs: a line dropped elsewhere is never
// touched by a late callback.
using Weak = std::weak_ptr<RelayLine>;

GSource* watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, const Weak& line) {
    GSource* source = g_unix_fd_source_new(fd, condition);
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)),
                          new Weak(line), [](gpointer d) { delete static_cast<Weak*>(d); });
    g_source_attach(source, nullptr);
    g_source_unref(source);  // the context holds it until it is destroyed
    return source;
}

}  // namespace

std::string encode_relay_record(const RelayRecord& record) {
    std::string out(1, static_cast<char>(record.type));
    if (record.type != RelayRecord::Type::Call) return out + record.text;
    std::optional<std::span<const std::uint8_t>> bytes;
    if (record.bytes)
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(record.bytes->data()),
                          record.bytes->size());
    return encode_relay_call(record.object, record.method, record.text, bytes);
}

std::string encode_relay_call(std::string_view object, std::string_view method,
                              std::string_view args_json,
                              std::optional<std::span<const std::uint8_t>> bytes) {
    std::string out;
    out.reserve(4 + object.size() + method.size() + args_json.size() + (bytes ? bytes->size() : 0));
    out += static_cast<char>(RelayRecord::Type::Call);
    out += object;
    out += '\0';
    out += method;
    out += '\0';
    out += args_json;
    if (bytes) {
        out += '\0';
        out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    return out;
}

std::optional<RelayRecord> decode_relay_record(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    RelayRecord r;
    std::string_view rest = payload.substr(1);
    switch (payload[0]) {
        case 'E':
            r.type = RelayRecord::Type::Event;
            r.text = rest;
            return r;
        case 'C': {
            // object NUL method NUL arguments [NUL bytes]: JSON text holds no raw NUL.
            r.type = RelayRecord::Type::Call;
            auto a = rest.find('\0');
            if (a == std::string_view::npos) return std::nullopt;
            auto b = rest.find('\0', a + 1);
            if (b == std::string_view::npos) return std::nullopt;
            r.object = rest.substr(0, a);
            r.method = rest.substr(a + 1, b - a - 1);
            auto c = rest.find('\0', b + 1);
            r.text = rest.substr(b + 1,
                                 c == std::string_view::npos ? std::string_view::npos : c - b - 1);
            if (c != std::string_view::npos) r.bytes = std::string(rest.substr(c + 1));
            if (r.object.empty() || r.method.empty()) return std::nullopt;
            return r;
        }
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------

RelayLine::RelayLine(int fd, OnRecord on_record, OnClosed on_closed)
    : fd_(fd), on_record_(std::move(on_record)), on_closed_(std::move(on_closed)) {}

std::shared_ptr<RelayLine> RelayLine::open(int fd, OnRecord on_record, OnClosed on_closed) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    std::shared_ptr<RelayLine> line(new RelayLine(fd, std::move(on_record), std::move(on_closed)));
    line->in_source_ = watch(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             &RelayLine::on_readable, line);
    return line;
}

RelayLine::~RelayLine() {
    // Every callback holds the line while it runs: nobody is inside one now.
    if (in_source_) g_source_destroy(in_source_);
    if (out_source_) g_source_destroy(out_source_);
    if (fd_ >= 0) ::close(fd_);
}

bool RelayLine::is_open() const {
    std::lock_guard lock(out_mutex_);
    return !closed_ && !broken_;
}

void RelayLine::close() {
    std::lock_guard lock(out_mutex_);
    if (closed_) return;
    closed_ = true;
    if (in_source_) g_source_destroy(in_source_);
    if (out_source_) g_source_destroy(out_source_);
    in_source_ = out_source_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    out_.clear();
}

void RelayLine::fail() {
    {
        std::lock_guard lock(out_mutex_);
        if (closed_) return;
    }
    close();
    if (on_closed_) on_closed_();
}

bool RelayLine::send(std::string_view payload) {
    char header[HEADER];
    put_length(header, payload.size());
    std::lock_guard lock(out_mutex_);
    if (closed_ || broken_) return false;
    std::size_t done = 0;
    const std::size_t total = HEADER + payload.size();
    if (out_.empty()) {
        // The usual case: the socket takes the whole record at once, from the caller's thread.
        iovec parts[2] = {{header, HEADER}, {const_cast<char*>(payload.data()), payload.size()}};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = 2;
        for (;;) {
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done = static_cast<std::size_t>(n);
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) broken_ = true;
            break;
        }
        if (done == total) return true;
    }
    if (!broken_) {
        if (done < HEADER) out_.append(header + done, HEADER - done);
        std::size_t from = done > HEADER ? done - HEADER : 0;
        out_.append(payload.substr(from));
        if (out_.size() > MAX_RELAY_BACKLOG) broken_ = true;
    }
    // The loop thread flushes what is left, or closes a line a writer gave up on.
    if (!out_source_)
        out_source_ = watch(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                            &RelayLine::on_writable, weak_from_this());
    return !broken_;
}

bool RelayLine::write_pending_locked() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        ssize_t n =
            ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        broken_ = true;
        break;
    }
    out_.erase(0, sent);
    return !broken_;
}

int RelayLine::on_writable(int, GIOCondition, void* data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    bool give_up = false;
    {
        std::lock_guard lock(self->out_mutex_);
        if (self->closed_) return G_SOURCE_REMOVE;
        give_up = self->broken_ || !self->write_pending_locked();
        if (!give_up && !self->out_.empty()) return G_SOURCE_CONTINUE;
        self->out_source_ = nullptr;
    }
    if (give_up) self->fail();
    return G_SOURCE_REMOVE;
}

int RelayLine::on_readable(int, GIOCondition, void* data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    bool ended = false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(self->fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            self->in_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;  // the peer hung up, or the socket failed
        break;
    }
    std::size_t at = 0;
    while (self->in_.size() - at >= HEADER) {
        std::size_t n = get_length(self->in_.data() + at);
        if (n > MAX_RELAY_RECORD) {
            ended = true;
            break;
        }
        if (self->in_.size() - at - HEADER < n) break;
        std::string_view payload(self->in_.data() + at + HEADER, n);
        at += HEADER + n;
        if (self->on_record_) self->on_record_(payload);
        if (!self->is_open()) break;
    }
    self->in_.erase(0, at);
    if (ended || !self->is_open()) {
        self->fail();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace kivo::platform
